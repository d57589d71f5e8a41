"""Peak memory of Session.encrypt / decrypt on a large input, against a peer
measured in the same run: allocating and filling a result of the same size
(the least any binding that returns a new buffer can use).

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
data = bytes(os.urandom(1 << 20)) * (size >> 20)
module = qor_enc1.Module({module!r})
session = module.session(b"benchmark key")
warm = session.encrypt(b"x" * 64)
before = status("VmRSS")
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
if {kind!r} == "encrypt":
    out = session.encrypt(data)
elif {kind!r} == "decrypt":
    out = session.decrypt(data)
else:
    out = bytearray(len(data))
    memoryview(out)[:] = data
print(status("VmHWM") - before)
"""


def measure(kind, module, size):
    package = os.path.dirname(os.path.abspath(__file__))
    code = CHILD.format(package=package, size=size, module=module, kind=kind)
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
        ratios, ours_all, peer_all = [], [], []
        for _ in range(rounds):
            ours = measure(kind, module, size)
            peer = measure("copy", module, size)
            ours_all.append(ours)
            peer_all.append(peer)
            ratios.append(ours / peer)
        print(f"{kind}: ours {statistics.median(ours_all) / 2**20:.1f} MiB, "
              f"peer (a filled result of the same size) {statistics.median(peer_all) / 2**20:.1f} MiB, "
              f"ratio median {statistics.median(ratios):.3f} (spread {min(ratios):.3f} .. {max(ratios):.3f})")


if __name__ == "__main__":
    main()
