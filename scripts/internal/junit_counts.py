#!/usr/bin/env python3
"""Counts of one ctest JUnit report (ctest --output-junit), for scripts/check.sh.

    junit_counts.py REPORT

prints "PASSED FAILED SKIPPED" on its first line, then one line for each
test that failed or was skipped: its name and ctest's word for it.

ctest reports every test that did not run as skipped; only those that said
so themselves (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or were disabled
count as skipped here. One whose executable is missing, or whose fixture's
set-up failed, did not run for a fault: it counts as failed.
"""
import sys
import xml.etree.ElementTree as ElementTree


def main() -> int:
    suite = ElementTree.parse(sys.argv[1]).getroot()
    passed = failed = skipped = 0
    notes = []
    for case in suite.iter("testcase"):
        name = case.get("name", "?")
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            notes.append(f"failed:  {name}")
        elif case.get("status") == "disabled":
            skipped += 1
            notes.append(f"skipped: {name} (disabled)")
        elif case.find("skipped") is not None or case.get("status") == "notrun":
            mark = case.find("skipped")
            reason = mark.get("message", "") if mark is not None else ""
            if reason.startswith("SKIP_"):
                skipped += 1
                notes.append(f"skipped: {name}")
            else:
                failed += 1
                notes.append(f"failed:  {name} (not run: {reason or 'no reason given'})")
        else:
            passed += 1
    print(passed, failed, skipped)
    print("\n".join(notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
