"""Tags the wheel for the platform when it carries the module.

The binding itself is pure Python (ctypes), so the wheel needs no particular
interpreter (py3-none); but a wheel with Qor_enc1.so or Qor_enc1.dll inside
runs only where that module does, so it carries the platform tag. On Linux
that tag is manylinux_2_<N>_<machine>, where 2.<N> is the newest glibc symbol
version the module asks for (read from its ELF version needs here, as
auditwheel would) and the machine is the module's own, so a cross-built
module is tagged for its target. The CMake build sets QOR_WHEEL_PLATFORM for
Windows (win32, win_amd64).
"""

import os
import re
import struct
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without wheel: an sdist or a plain install
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED = [os.path.join(HERE, "qor_enc1", "_bundled", name) for name in ("Qor_enc1.so", "Qor_enc1.dll")]
CARRIES_MODULE = any(os.path.exists(path) for path in BUNDLED)

# ELF e_machine -> the machine name wheel tags use.
ELF_MACHINES = {62: "x86_64", 3: "i686", 183: "aarch64", 22: "s390x", 20: "ppc", 21: "ppc64le", 243: "riscv64"}
SHT_GNU_VERNEED = 0x6FFFFFFE


def elf_version_needs(path):
    """The machine an ELF file is built for and the symbol versions it needs
    (GLIBC_2.34, GCC_3.4, ...), from its .gnu.version_r section."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF":
        raise ValueError(f"{path} is not an ELF file")
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    (machine,) = struct.unpack_from(order + "H", data, 18)
    if wide:
        shoff, = struct.unpack_from(order + "Q", data, 40)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 58)
        section = order + "IIQQQQIIQQ"
    else:
        shoff, = struct.unpack_from(order + "I", data, 32)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 46)
        section = order + "IIIIIIIIII"
    sections = [struct.unpack_from(section, data, shoff + i * shentsize) for i in range(shnum)]
    needs = set()
    for _, kind, _, _, offset, _, link, count, _, _ in sections:
        if kind != SHT_GNU_VERNEED:
            continue
        strings = sections[link][4]
        entry = offset
        for _ in range(count):
            _, aux_count, _, aux, following = struct.unpack_from(order + "HHIII", data, entry)
            at = entry + aux
            for _ in range(aux_count):
                _, _, _, name, aux_next = struct.unpack_from(order + "IHHII", data, at)
                end = data.index(b"\0", strings + name)
                needs.add(data[strings + name:end].decode())
                at += aux_next
            entry += following
    return ELF_MACHINES[machine], needs


def manylinux_tag(path):
    machine, needs = elf_version_needs(path)
    glibc = [tuple(int(n) for n in v.split("_", 1)[1].split(".")) for v in needs if re.fullmatch(r"GLIBC_\d+(\.\d+)*", v)]
    major, minor = max(glibc)[:2]
    return f"manylinux_{major}_{minor}_{machine}"


class ModuleDistribution(Distribution):
    def has_ext_modules(self):
        # Makes the wheel's root platform-specific (platlib), as for any
        # package with a compiled library inside.
        return CARRIES_MODULE


class BuildWithLimits(build_py):
    """Writes qor_enc1/_limits.py from the project's header when the
    package has none (a source install from a checkout; the CMake build
    stages the package with it)."""

    def run(self):
        super().run()
        if not self.dry_run and not os.path.exists(os.path.join(HERE, "qor_enc1", "_limits.py")):
            sys.path.insert(0, HERE)
            from write_limits import write_limits  # beside this file

            header = os.path.join(HERE, os.pardir, os.pardir, "include", "qor_enc1.h")
            write_limits(header, os.path.join(self.build_lib, "qor_enc1", "_limits.py"))


commands = {"build_py": BuildWithLimits}
if bdist_wheel is not None and CARRIES_MODULE:
    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            platform = os.environ.get("QOR_WHEEL_PLATFORM")
            if not platform and os.path.exists(BUNDLED[0]):
                platform = manylinux_tag(BUNDLED[0])
            return "py3", "none", platform or super().get_tag()[2]

    commands["bdist_wheel"] = PlatformWheel

if __name__ == "__main__":
    setup(cmdclass=commands, distclass=ModuleDistribution)
