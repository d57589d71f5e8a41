"""Reads the cipher's block size and the largest data length one module call
takes from the public header, where they are written once
(QOR_ENC1_BLOCK_SIZE, QOR_ENC1_MAX_DATA_LENGTH), and writes them as the
package's qor_enc1/_limits.py. The CMake build and setup.py run it; in a
source checkout without that file the package reads the header through
``read_limits`` itself.

    python3 write_limits.py include/qor_enc1.h OUTPUT
"""

import re
import sys

NAMES = {"BLOCK_SIZE": "QOR_ENC1_BLOCK_SIZE", "MAX_DATA_LENGTH": "QOR_ENC1_MAX_DATA_LENGTH"}


def read_limits(header):
    """{"BLOCK_SIZE": 8, "MAX_DATA_LENGTH": ...} from the header at ``header``."""
    with open(header, encoding="utf-8") as f:
        text = f.read()
    limits = {}
    for name, macro in NAMES.items():
        found = re.search(rf"^#define {macro} (\d+)\s*$", text, re.MULTILINE)
        if not found:
            raise ValueError(f"{header} does not define {macro}")
        limits[name] = int(found.group(1))
    return limits


def write_limits(header, output):
    lines = [f"# Written from {NAMES[name]} in qor_enc1.h by write_limits.py; not edited by hand.\n"
             f"{name} = {value}\n" for name, value in read_limits(header).items()]
    with open(output, "w", encoding="utf-8") as f:
        f.writelines(lines)


if __name__ == "__main__":
    write_limits(sys.argv[1], sys.argv[2])
