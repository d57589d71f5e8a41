#!/usr/bin/python3
"""Speed against call size, as a chart: this module and each benchmark peer.

Runs qor_entry_bench once per call size, from 16 bytes to 16 MiB, and once
for key setting, pinned to one core, in the thread's processor time; each
run times our data call (sCRYPT_EncryptData + sCRYPT_FreeBuffer, the kernel
chosen for this processor) and every peer the bench was built with (OpenSSL BF_ecb_encrypt,
nettle, libgcrypt ECB) back to back in rounds. Writes the rows as CSV and
draws MB/s against call size (log scales), with key setting beside it, as
SVG. The CSV names the processor on every row.

    bench/throughput_chart.py                       measure, write the CSV, draw
    bench/throughput_chart.py --redraw              draw again from the CSV

Needs a build with the bench (the dev preset has it; Release figures come
from -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_BENCH=ON) and Debian's
python3-matplotlib, hence Debian's interpreter in the first line.
"""

import argparse
import csv
import io
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PEERS = ("OpenSSL", "nettle", "libgcrypt")
# 16 bytes to 16 MiB, each power of two.
CALL_SIZES = [1 << shift for shift in range(4, 25)]


def processor_name():
    """'AMD EPYC, family 26 model 2' from /proc/cpuinfo."""
    fields = {}
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        for line in cpuinfo:
            key, _, value = line.partition(":")
            key = key.strip()
            if not line.strip():
                break
            fields.setdefault(key, value.strip())
    name = fields.get("model name", "unknown processor")
    if "cpu family" in fields and "model" in fields:
        name += f", family {fields['cpu family']} model {fields['model']}"
    return name


def run_bench(bench, cpu, rounds, what, skipped):
    """One bench run's rows as dicts; its notes on stderr go into `skipped`."""
    # The thread's processor time: on a shared core, the slices other programs
    # take would otherwise scatter the absolute figures the chart shows.
    command = ["taskset", "-c", str(cpu), str(bench), "--cpu-time", "--rounds", str(rounds), *what]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    skipped.update(line for line in done.stderr.splitlines() if line.strip())
    return list(csv.DictReader(io.StringIO(done.stdout)))


def measure(args):
    bench = pathlib.Path(args.build) / "bench" / "qor_entry_bench"
    if not bench.is_file():
        sys.exit(f"{bench} is missing: cmake --preset dev && "
                 "cmake --build --preset dev --target qor_entry_bench")
    if shutil.which("taskset") is None:
        sys.exit("taskset is missing (Debian package util-linux)")
    rows, skipped = [], set()
    for size in CALL_SIZES:
        found = run_bench(bench, args.cpu, args.rounds, ["--call-size", str(size)], skipped)
        # The bench prints ours first, then each peer with its time over ours.
        print(f"{size:>9} bytes: {float(found[0]['mb_per_s']):7.1f} MB/s, peers "
              + ", ".join(f"{row['implementation']} {float(row['ratio']):.2f}x"
                          for row in found[1:]), flush=True)
        rows += found
    rows += run_bench(bench, args.cpu, args.rounds, ["--key-setting"], skipped)
    for note in sorted(skipped):
        print(note)
    names = {row["implementation"] for row in rows}
    for peer in PEERS:
        if not any(name.startswith(peer) for name in names) and not any(
                note.startswith(peer) for note in skipped):
            print(f"{peer}: skipped, not in this build of qor_entry_bench")
    return rows


def write_csv(path, rows):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=list(rows[0].keys()), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as source:
        return list(csv.DictReader(source))


def size_label(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


def draw(rows, processor, path):
    import matplotlib  # pylint: disable=import-outside-toplevel
    matplotlib.use("svg")
    from matplotlib import pyplot  # pylint: disable=import-outside-toplevel
    from matplotlib.ticker import FixedLocator, NullLocator  # pylint: disable=import-outside-toplevel

    # The same figures give the same file: no date, fixed element ids, text
    # kept as text.
    matplotlib.rcParams.update({"svg.hashsalt": "qor-throughput", "svg.fonttype": "none",
                                "font.family": "sans-serif", "font.size": 10})
    figure, (speed, keys) = pyplot.subplots(
        1, 2, figsize=(11, 5.2), gridspec_kw={"width_ratios": [3, 1.15]})

    data = [row for row in rows if row["work"] == "encrypt"]
    names = list(dict.fromkeys(row["implementation"] for row in data))
    for index, name in enumerate(names):
        mine = [row for row in data if row["implementation"] == name]
        ours = index == 0
        speed.plot([int(row["bytes"]) for row in mine], [float(row["mb_per_s"]) for row in mine],
                   marker="o", markersize=4 if ours else 3, linewidth=2.6 if ours else 1.4,
                   label=name, zorder=3 if ours else 2)
    speed.set_xscale("log", base=2)
    speed.set_yscale("log")
    sizes = sorted({int(row["bytes"]) for row in data})
    ticks = sizes[::2]
    speed.xaxis.set_major_locator(FixedLocator(ticks))
    speed.xaxis.set_minor_locator(NullLocator())
    speed.set_xticks(ticks, [size_label(size) for size in ticks])
    speeds = [float(row["mb_per_s"]) for row in data]
    ladder = [v for v in (10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000)
              if min(speeds) / 2 <= v <= max(speeds) * 2]
    speed.yaxis.set_major_locator(FixedLocator(ladder))
    speed.yaxis.set_minor_locator(NullLocator())
    speed.set_yticks(ladder, [f"{v:,}" for v in ladder])
    speed.set_xlabel("bytes encrypted in one call")
    speed.set_ylabel("MB/s (log scale)")
    speed.set_title("Encrypting one call's bytes (ours: EncryptData + FreeBuffer)")
    speed.grid(True, which="major", alpha=0.3)
    speed.legend(loc="upper left", frameon=False)

    setting = [row for row in rows if row["work"] == "key"]
    labels = [row["implementation"].replace(" ", "\n", 1) for row in setting]
    micros = [float(row["us_per_call"]) for row in setting]
    colours = [f"C{index}" for index in range(len(setting))]
    bars = keys.barh(range(len(setting)), micros, color=colours)
    keys.invert_yaxis()
    keys.set_yticks(range(len(setting)), labels)
    keys.bar_label(bars, [f"{m:.1f} µs" for m in micros], padding=3)
    keys.set_xlim(0, max(micros) * 1.45 if micros else 1)
    keys.set_xlabel("µs to set a new key (shorter: faster)")
    keys.set_title("Setting a key")
    for side in ("top", "right"):
        keys.spines[side].set_visible(False)

    figure.suptitle(f"Qor_enc1 and its peers on one core of an {processor}", fontsize=11)
    figure.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, metadata={"Date": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(ROOT / "build" / "dev"),
                        help="build directory with bench/qor_entry_bench (default build/dev)")
    parser.add_argument("--cpu", type=int, default=1, help="core to pin to (default 1)")
    parser.add_argument("--rounds", type=int, default=7,
                        help="rounds per comparison (default 7)")
    parser.add_argument("--out", default=str(ROOT / "docs" / "perf" / "throughput"),
                        help="path of the CSV and SVG without suffix "
                             "(default docs/perf/throughput)")
    parser.add_argument("--redraw", action="store_true",
                        help="draw from the CSV already written, measure nothing")
    args = parser.parse_args()

    out = pathlib.Path(args.out)
    csv_path, svg_path = out.with_suffix(".csv"), out.with_suffix(".svg")
    if args.redraw:
        rows = read_csv(csv_path)
    else:
        processor = processor_name()
        print(f"processor: {processor}; pinned to core {args.cpu}; {args.rounds} rounds")
        rows = [{**row, "processor": processor} for row in measure(args)]
        write_csv(csv_path, rows)
    draw(rows, rows[0]["processor"], svg_path)
    print(f"wrote {csv_path} and {svg_path}")


if __name__ == "__main__":
    main()
