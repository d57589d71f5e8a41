"""The Debian package `cpack -G DEB` makes from a build: its file list, its
control fields, and that the unpacked qorcrypt loads the unpacked module.

Environment: QOR_BUILD_DIR (a configured and built tree), QOR_PROJECT_VERSION,
QOR_CPACK (the cpack of the CMake that configured it), QOR_RUN_ON_TARGET (runs
a program built for the build's target: through the emulator in a cross
build).
"""

import os
import re
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ["QOR_BUILD_DIR"]
VERSION = os.environ["QOR_PROJECT_VERSION"]
RUN_ON_TARGET = [os.environ["QOR_RUN_ON_TARGET"]] if os.environ.get("QOR_RUN_ON_TARGET") else []

# Every file the package must hold, and nothing else (directories aside).
# The CMake package's per-configuration file is matched by pattern.
EXPECTED = {
    "usr/bin/qorcrypt",
    "usr/include/qor_enc1.h",
    "usr/lib/Qor_enc1.so",
    "usr/lib/cmake/Qor_enc1/Qor_enc1Config.cmake",
    "usr/lib/cmake/Qor_enc1/Qor_enc1ConfigVersion.cmake",
    "usr/lib/cmake/Qor_enc1/Qor_enc1Targets.cmake",
    "usr/lib/pkgconfig/Qor_enc1.pc",
    "usr/share/doc/Qor_enc1/README.md",
    "usr/share/doc/Qor_enc1/CHANGELOG.md",
}
# The man page is made by running qorcrypt, so a build makes it only where it
# can (with help2man, not cross-built); the package must hold it then.
MAN_PAGE = "usr/share/man/man1/qorcrypt.1"
if os.path.exists(os.path.join(BUILD, "tools/qorcrypt/qorcrypt.1")):
    EXPECTED.add(MAN_PAGE)
PATTERNS = [
    r"usr/lib/cmake/Qor_enc1/Qor_enc1Targets-[a-z]+\.cmake",
    r"usr/share/Qor_enc1/python/qor_enc1-" + re.escape(VERSION) + r"-py3-none-linux_[a-z0-9_]+\.whl",
]


# The Debian architecture of an ELF file, from its header: (machine, 64-bit,
# big-endian) -> architecture.
ELF_ARCHITECTURES = {
    (62, True, False): "amd64",
    (3, False, False): "i386",
    (183, True, False): "arm64",
    (22, True, True): "s390x",
    (20, False, True): "powerpc",
    (21, True, False): "ppc64el",
    (243, True, False): "riscv64",
}


# The machine a wheel's platform tag names (linux_<machine>) for each.
WHEEL_MACHINES = {"amd64": "x86_64", "i386": "i686", "arm64": "aarch64", "s390x": "s390x",
                  "powerpc": "ppc", "ppc64el": "ppc64le", "riscv64": "riscv64"}


def elf_architecture(path):
    with open(path, "rb") as f:
        header = f.read(20)
    assert header[:4] == b"\x7fELF", path
    wide, big_endian = header[4] == 2, header[5] == 2
    (machine,) = struct.unpack(">H" if big_endian else "<H", header[18:20])
    return ELF_ARCHITECTURES[(machine, wide, big_endian)]


def run(*args, **kwargs):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300,
                          **kwargs).stdout.decode()


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._work = tempfile.TemporaryDirectory()
        work = cls._work.name
        run(os.environ.get("QOR_CPACK", "cpack"), "-G", "DEB", "-B", work, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        debs = [name for name in os.listdir(work) if name.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(work, debs[0])
        cls.root = os.path.join(work, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls._work.cleanup()

    def test_file_list(self):
        listing = run("dpkg-deb", "-c", self.deb).splitlines()
        files = {line.split()[-1].lstrip("./") for line in listing if not line.startswith("d")}
        patterned = {f for f in files if any(re.fullmatch(p, f) for p in PATTERNS)}
        self.assertEqual(files - patterned, EXPECTED)
        self.assertEqual(len(patterned), len(PATTERNS), patterned)

    def test_control_fields(self):
        # The package is labelled with the machine its module was built for,
        # which in a cross build is not the host's.
        architecture = elf_architecture(os.path.join(self.root, "usr/lib/Qor_enc1.so"))
        self.assertEqual(elf_architecture(os.path.join(self.root, "usr/bin/qorcrypt")), architecture)
        fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", self.deb).splitlines() if ": " in line)
        self.assertEqual(fields["Package"], "qor-enc1")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], architecture)
        self.assertIn("libc6", fields["Depends"])
        self.assertEqual(os.path.basename(self.deb), f"qor-enc1_{VERSION}_{architecture}.deb")

    def test_wheel_is_tagged_for_the_modules_machine(self):
        machine = WHEEL_MACHINES[elf_architecture(os.path.join(self.root, "usr/lib/Qor_enc1.so"))]
        wheels = os.listdir(os.path.join(self.root, "usr/share/Qor_enc1/python"))
        self.assertEqual(wheels, [f"qor_enc1-{VERSION}-py3-none-linux_{machine}.whl"])

    def test_unpacked_tool_uses_the_unpacked_module(self):
        version = run(*RUN_ON_TARGET, os.path.join(self.root, "usr/bin/qorcrypt"), "--version").splitlines()
        self.assertTrue(version[2].startswith("module 1.0 (Blowfish"), version)
        self.assertEqual(os.path.realpath(version[2].split(": ", 1)[1]),
                         os.path.realpath(os.path.join(self.root, "usr/lib/Qor_enc1.so")))
        if MAN_PAGE in EXPECTED:
            with open(os.path.join(self.root, MAN_PAGE), encoding="utf-8") as page:
                self.assertRegex(page.read(), r'\.TH QORCRYPT "1"')


if __name__ == "__main__":
    unittest.main()
