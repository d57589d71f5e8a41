"""The Debian package `cpack -G DEB` makes from a build: its file list, its
control fields, that lintian finds no error or warning in it, the licence,
version and man page inside, and that the unpacked qorcrypt loads the
unpacked module.

Environment: QOR_BUILD_DIR (a configured and built tree), QOR_PROJECT_VERSION,
QOR_CPACK (the cpack of the CMake that configured it), QOR_RUN_ON_TARGET (runs
a program built for the build's target: through the emulator in a cross
build).
"""

import gzip
import os
import re
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ["QOR_BUILD_DIR"]
VERSION = os.environ["QOR_PROJECT_VERSION"]
RUN_ON_TARGET = [os.environ["QOR_RUN_ON_TARGET"]] if os.environ.get("QOR_RUN_ON_TARGET") else []


def cached(name):
    """A variable of the build's CMake cache."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    raise KeyError(name)


# The library directory (lib/<triplet> on Debian, for the build's target);
# the module is a plugin in a directory of its own below it.
LIB = "usr/" + cached("CMAKE_INSTALL_LIBDIR")
MODULE = f"{LIB}/qor-enc1/Qor_enc1.so"

# Every file the package must hold, and nothing else (directories aside).
# The CMake package's per-configuration file and the wheel are matched by
# pattern.
EXPECTED = {
    "usr/bin/qorcrypt",
    "usr/include/qor_enc1.h",
    MODULE,
    f"{LIB}/cmake/Qor_enc1/Qor_enc1Config.cmake",
    f"{LIB}/cmake/Qor_enc1/Qor_enc1ConfigVersion.cmake",
    f"{LIB}/cmake/Qor_enc1/Qor_enc1Targets.cmake",
    f"{LIB}/pkgconfig/Qor_enc1.pc",
    "usr/share/doc/qor-enc1/README.md",
    "usr/share/doc/qor-enc1/CHANGELOG.md",
    "usr/share/doc/qor-enc1/LICENSE",
    "usr/share/doc/qor-enc1/copyright",
    "usr/share/doc/qor-enc1/changelog.gz",
}
# The man page is made by running qorcrypt, so a build makes it only where it
# can (with help2man, not cross-built); the package must hold it then.
MAN_PAGE = "usr/share/man/man1/qorcrypt.1.gz"
if os.path.exists(os.path.join(BUILD, "tools/qorcrypt/qorcrypt.1.gz")):
    EXPECTED.add(MAN_PAGE)
PATTERNS = [
    re.escape(LIB) + r"/cmake/Qor_enc1/Qor_enc1Targets-[a-z]+\.cmake",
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

    def test_lintian_finds_no_error_or_warning(self):
        # Informational tags (hardening hints, the extra LICENSE beside the
        # copyright file) are allowed; errors and warnings are not.
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
        self.assertEqual(result.returncode, 0, result.stdout.decode())

    def test_control_fields(self):
        # The package is labelled with the machine its module was built for,
        # which in a cross build is not the host's.
        architecture = elf_architecture(os.path.join(self.root, MODULE))
        self.assertEqual(elf_architecture(os.path.join(self.root, "usr/bin/qorcrypt")), architecture)
        fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", self.deb).splitlines() if ": " in line)
        self.assertEqual(fields["Package"], "qor-enc1")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], architecture)
        self.assertIn("libc6", fields["Depends"])
        self.assertNotIn("localhost", fields["Maintainer"])
        # A synopsis and an extended description below it.
        self.assertGreater(len(run("dpkg-deb", "-f", self.deb, "Description").splitlines()), 3)
        self.assertEqual(os.path.basename(self.deb), f"qor-enc1_{VERSION}_{architecture}.deb")

    def test_wheel_is_tagged_for_the_modules_machine(self):
        machine = WHEEL_MACHINES[elf_architecture(os.path.join(self.root, MODULE))]
        wheels = os.listdir(os.path.join(self.root, "usr/share/Qor_enc1/python"))
        self.assertEqual(wheels, [f"qor_enc1-{VERSION}-py3-none-linux_{machine}.whl"])

    def test_unpacked_tool_uses_the_unpacked_module(self):
        version = run(*RUN_ON_TARGET, os.path.join(self.root, "usr/bin/qorcrypt"), "--version").splitlines()
        self.assertEqual(version[0], f"qorcrypt {VERSION}")
        self.assertTrue(version[1].startswith("module 1.0 (Blowfish"), version)
        self.assertEqual(os.path.realpath(version[1].split(": ", 1)[1]),
                         os.path.realpath(os.path.join(self.root, MODULE)))

    def test_licence_and_version_inside(self):
        with open(os.path.join(self.root, "usr/share/doc/qor-enc1/copyright"), encoding="utf-8") as copyright_file:
            text = copyright_file.read()
        self.assertIn("Copyright: 2026 The Qor_enc1 authors", text)
        self.assertIn("License: Expat", text)
        with open(os.path.join(self.root, "usr/include/qor_enc1.h"), encoding="utf-8") as header:
            self.assertIn(f'#define QOR_ENC1_VERSION_STRING "{VERSION}"', header.read())
        with open(os.path.join(self.root, f"{LIB}/pkgconfig/Qor_enc1.pc"), encoding="utf-8") as pc:
            self.assertIn(f"Version: {VERSION}", pc.read())

    def test_man_page_has_the_sections_and_no_build_path(self):
        if MAN_PAGE not in EXPECTED:
            self.skipTest("this build made no man page (cross-built or no help2man)")
        with gzip.open(os.path.join(self.root, MAN_PAGE), "rt", encoding="utf-8") as page:
            text = page.read()
        self.assertRegex(text, r'\.TH QORCRYPT "1" "[^"]*" "qorcrypt ' + re.escape(VERSION) + '"')
        for section in ("EXAMPLES", "EXIT STATUS", "FILES"):
            self.assertRegex(text, r'\.SH "?' + section + '"?\n', section)
        self.assertNotIn(os.path.realpath(BUILD), text)
        self.assertNotIn("/build/", text)


if __name__ == "__main__":
    unittest.main()
