"""Peak memory of Session.encrypt / decrypt on a large input, against a peer
measured in the same run: allocating and filling a result of the same size
(the least any binding that returns a new buffer can use). Then a file of
the same size (200 MiB by default) through Session.encrypt_file and
decrypt_file, against copying it with shutil.copyfileobj in pieces of the
same size: both must stay flat, whatever the file's size.

    taskset -c 1 python3 bindings/python/bench_memory.py build/release/src/Qor_enc1.so [MiB] [rounds]

Each measurement runs in a fresh interpreter: the input is made, the peak
resident size is reset (/proc/self/clear_refs), the operation runs, and the
growth is the new peak minus the resident size before. Ours and the peer run
back to back in every round; the median ratio and its spread are printed.
Linux only (reads /proc).
"""

import os
import statistics
import subprocess
import sys
import tempfile

CHILD = r"""
import os, sys
sys.path.insert(0, {package!r})
import qor_enc1

def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

size = {size}
data = bytes(os.urandom(1 << 20)) * (size >> 20) if not {kind!r}.endswith("_file") else b""
module = qor_enc1.Module({module!r})
session = module.session(b"benchmark key")
warm = session.encrypt(b"x" * 64)
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
if {kind!r}.endswith("_file"):
    data = None  # only the file on disk
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
if {kind!r} == "encrypt_file":
    session.encrypt_file({path!r}, {path!r} + ".out")
elif {kind!r} == "decrypt_file":
    session.decrypt_file({path!r}, {path!r} + ".out")
elif {kind!r} == "copy_file":
    import shutil
    with open({path!r}, "rb") as source, open({path!r} + ".out", "wb") as target:
        shutil.copyfileobj(source, target, 1 << 20)
elif {kind!r} == "encrypt":
    out = session.encrypt(data)
elif {kind!r} == "decrypt":
    out = session.decrypt(data)
else:
    out = bytearray(len(data))
    memoryview(out)[:] = data
print(status("VmHWM") - before)
"""


def measure(kind, module, size, path=""):
    package = os.path.dirname(os.path.abspath(__file__))
    code = CHILD.format(package=package, size=size, module=module, kind=kind, path=path)
    result = subprocess.run([sys.executable, "-c", code], check=True, stdout=subprocess.PIPE)
    return int(result.stdout)


def main():
    module = os.path.abspath(sys.argv[1])
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    size = mib << 20
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f if line.startswith("model name")), "unknown")
    print(f"processor: {cpu}")
    print(f"input: {mib} MiB, {rounds} rounds; growth of peak RSS over the resident size before the call")
    for kind in ("encrypt", "decrypt"):
        report(kind, "a filled result of the same size", rounds, lambda: measure(kind, module, size),
               lambda: measure("copy", module, size))
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "input")
        with open(path, "wb") as f:
            piece = os.urandom(1 << 20)
            for _ in range(mib):
                f.write(piece)
        print(f"a {mib} MiB file, in 1 MiB pieces:")
        for kind in ("encrypt_file", "decrypt_file"):
            report(kind, "shutil.copyfileobj of the file", rounds, lambda: measure(kind, module, size, path),
                   lambda: measure("copy_file", module, size, path))


def report(kind, peer_name, rounds, ours_once, peer_once):
    """Ours and the peer back to back in every round; medians and spread."""
    ratios, ours_all, peer_all = [], [], []
    for _ in range(rounds):
        ours = ours_once()
        peer = peer_once()
        ours_all.append(ours)
        peer_all.append(peer)
        ratios.append(ours / max(peer, 1))
    print(f"{kind}: ours {statistics.median(ours_all) / 2**20:.1f} MiB, "
          f"peer ({peer_name}) {statistics.median(peer_all) / 2**20:.1f} MiB, "
          f"ratio median {statistics.median(ratios):.3f} (spread {min(ratios):.3f} .. {max(ratios):.3f})")


if __name__ == "__main__":
    main()
