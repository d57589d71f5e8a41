#!/usr/bin/env python3
"""Runs the MemorySanitizer constant-time host (tests/ct/msan_host.c) and
judges its reports.

  msan_reports.py HOST            the test: the first report fails it
  msan_reports.py HOST --count [--lengths LIST]
                                  diagnosis: every report, counted and
                                  grouped by the innermost frame in src/

The test runs the host with every report fatal, over key setting and every
length the host covers by default. If it fails, a counting run over fewer
lengths (COUNT_LENGTHS) prints where the reports come from.

ALLOWED lists the reports the module may give, each with the reason it is
no leak: a pattern matched against "FILE:LINE FUNCTION" of the report's
innermost frame in src/, and the reason. While it is empty any report fails
the test at once. Once it holds an entry, the test instead counts every
report over the full run and fails on any the list does not allow. The
module's deliberate disclosures (a key's length, the key table's bucket, the
result of comparing two keys) need no entry: the module declassifies them
itself (src/support/declassify.h), so they raise no report.

Exit status: 0 no report (or only allowed ones), 1 reports or a failed run,
77 the host's skip (no AVX-512 VBMI).
"""
import argparse
import collections
import os
import re
import subprocess
import sys

# (pattern, reason): a report whose innermost frame in src/ matches pattern
# is allowed. Keep each reason a sentence a reviewer can check.
ALLOWED = [
]

# The counting run after a failure: key setting and 21 lengths across whole
# groups and leftovers, enough to show every place that reports.
COUNT_LENGTHS = "1,7,8,9,15,16,17,63,64,65,100,255,256,511,512,513,1000,1023,1024,1025,2048"

SKIP = 77


# A counting run's exit status when the runtime printed reports of its own
# (MemorySanitizer's exitcode at exit), set apart from the host's failures.
REPORTED = 3


def run(host, count, lengths, halt):
    command = [host] + (["--count"] if count else []) + (["--lengths", lengths] if lengths else [])
    options = f"halt_on_error={1 if halt else 0}" + ("" if halt else f":exitcode={REPORTED}")
    env = dict(os.environ, MSAN_OPTIONS=options)
    return subprocess.run(command, env=env, capture_output=True, text=True, errors="replace")


def host_failed(result):
    """A counting run that did not make and check every call."""
    return result.returncode not in (0, REPORTED) or "msan host:" in result.stderr


def short_function(name):
    """The function's own name, without template arguments, return type,
    parameters or namespaces."""
    name = name.replace("(anonymous namespace)::", "")
    depth, start = 0, 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == " " and depth == 0:
            start = i + 1  # after a return type
        elif c == "(" and depth == 0 and not name.startswith("(anonymous", i):
            name = name[:i]
            break
    name = name[start:]
    name = re.sub(r"<.*>", "", name)  # one group for every instance of a template
    return re.sub(r"\b(qor|blowfish_kernels|blowfish_detail)::", "", name)


def innermost_in_sources(frames):
    """frames: (function, location) innermost first; the first in src/."""
    for function, location in frames:
        match = re.search(r"/src/(.+)", location)
        if match:
            return f"src/{match.group(1)} {short_function(function)}"
    return "(outside src/) " + (short_function(frames[0][0]) if frames else "?")


def parse(result):
    """Counter of (phase, innermost frame) from a counting run: the host's
    counted checks on stdout, the runtime's own reports on stderr."""
    counts = collections.Counter()
    for line in result.stdout.splitlines():
        if not line.startswith("report\t"):
            continue
        _, count, phase, chain = line.split("\t", 3)
        frames = []
        for frame in chain.split("|"):
            function, _, location = frame.rpartition(" ")
            frames.append((function, location))
        counts[(phase, innermost_in_sources(frames))] += int(count)

    phase, frames, in_report, what = "start", [], False, ""
    for line in result.stderr.splitlines() + ["SUMMARY:"]:
        if line.startswith("phase: "):
            phase = line[len("phase: "):]
        elif line.startswith("Uninitialized bytes in "):
            what = line.split()[3]
        elif "WARNING: MemorySanitizer" in line:
            in_report, frames = True, []
        elif in_report and (match := re.match(r"\s+#\d+ 0x[0-9a-f]+ in (.+) (\S+)$", line)):
            frames.append((match.group(1), match.group(2)))
        elif in_report and line.startswith("SUMMARY:"):
            key = innermost_in_sources(frames)
            counts[(phase, key + (f" (in {what})" if what else ""))] += 1
            in_report, what = False, ""
    return counts


def allowed_reason(key):
    for pattern, reason in ALLOWED:
        if re.search(pattern, key):
            return reason
    return None


def print_counts(counts):
    total = sum(counts.values())
    print(f"{total} MemorySanitizer reports")
    by_phase = collections.Counter()
    by_place = collections.defaultdict(collections.Counter)
    for (phase, place), n in counts.items():
        by_phase[phase] += n
        by_place[place][phase] += n
    for phase, n in by_phase.most_common():
        print(f"  {n:>10}  in {phase}")
    print("by innermost frame in src/:")
    for place, phases in sorted(by_place.items(), key=lambda item: -sum(item[1].values())):
        reason = allowed_reason(place)
        mark = f"  [allowed: {reason}]" if reason else ""
        print(f"  {sum(phases.values()):>10}  {place}{mark}")
        for phase, n in phases.most_common():
            print(f"  {'':>10}    {n:>9} {phase}")
    return [place for place in by_place if allowed_reason(place) is None]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("host")
    parser.add_argument("--count", action="store_true", help="count and group every report")
    parser.add_argument("--lengths", help="the host's --lengths (default: all it covers)")
    args = parser.parse_args()

    if args.count or ALLOWED:
        result = run(args.host, True, args.lengths, halt=False)
        if result.returncode == SKIP:
            print(result.stdout.strip())
            return SKIP
        not_allowed = print_counts(parse(result))
        if host_failed(result):
            print("\n".join(line for line in result.stderr.splitlines() if line.startswith("msan host:")))
            print(f"the host failed (exit status {result.returncode})")
            return 1
        return 1 if not_allowed else 0

    result = run(args.host, False, args.lengths, halt=True)
    if result.returncode == SKIP:
        print(result.stdout.strip())
        return SKIP
    if result.returncode == 0:
        print(result.stdout.strip())
        print("no MemorySanitizer report: no branch and no address depends on a secret")
        return 0
    print(result.stdout.strip())
    print(result.stderr.strip()[-6000:])
    print(f"\nthe first report ended the run (exit status {result.returncode}); "
          f"counting every report over key setting and lengths {COUNT_LENGTHS}:")
    counted = run(args.host, True, COUNT_LENGTHS, halt=False)
    print_counts(parse(counted))
    if host_failed(counted):
        print(f"the counting run failed too (exit status {counted.returncode})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
