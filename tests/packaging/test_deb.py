"""The Debian packages `cpack -G DEB` makes from a build, split as Debian
splits a library: qor-enc1 (the module), qor-enc1-dev (header, pkg-config and
CMake files, API reference), qorcrypt (the CLI and its man page) and
python3-qor-enc1 (the binding in Python's own path, using the installed
module). Checks each package's file list and control fields, that lintian
finds no error or warning, the licence, version, .pc file and manual pages
inside, and that the unpacked qorcrypt and binding use the unpacked module.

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
import sys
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
PYTHON_DIR = "usr/lib/python3/dist-packages/qor_enc1"

DOCS = ("copyright", "changelog.gz")
# Every file each package must hold, and nothing else (directories aside);
# patterns for the files whose names depend on the build.
EXPECTED = {
    "qor-enc1": {MODULE, "usr/share/doc/qor-enc1/README.md", "usr/share/doc/qor-enc1/CHANGELOG.md",
                 "usr/share/doc/qor-enc1/LICENSE"}
                | {f"usr/share/doc/qor-enc1/{name}" for name in DOCS},
    "qor-enc1-dev": {"usr/include/qor_enc1.h",
                     f"{LIB}/cmake/Qor_enc1/Qor_enc1Config.cmake",
                     f"{LIB}/cmake/Qor_enc1/Qor_enc1ConfigVersion.cmake",
                     f"{LIB}/cmake/Qor_enc1/Qor_enc1Targets.cmake",
                     f"{LIB}/pkgconfig/Qor_enc1.pc", f"{LIB}/pkgconfig/qor-enc1.pc",
                     f"{LIB}/pkgconfig/qor_enc1.pc"}
                    | {f"usr/share/doc/qor-enc1-dev/{name}" for name in DOCS},
    "qorcrypt": {"usr/bin/qorcrypt"} | {f"usr/share/doc/qorcrypt/{name}" for name in DOCS},
    "python3-qor-enc1": {f"{PYTHON_DIR}/{name}" for name in ("__init__.py", "stream.py", "_limits.py", "py.typed",
                                                             "_bundled/Qor_enc1.so")}
                        | {f"usr/share/doc/python3-qor-enc1/{name}" for name in DOCS},
}
PATTERNS = {
    "qor-enc1": [r"usr/share/doc/qor-enc1/docs/[a-z-]+\.md"],
    "qor-enc1-dev": [re.escape(LIB) + r"/cmake/Qor_enc1/Qor_enc1Targets-[a-z]+\.cmake",
                     r"usr/share/man/man3/(sCRYPT_[A-Za-z]+|qor_enc1\.h)\.3\.gz",
                     r"usr/share/doc/qor-enc1-dev/html/[A-Za-z0-9_]+\.(html|css|js|png|svg)"],
    "qorcrypt": [],
    "python3-qor-enc1": [],
}
# The man page is made by running qorcrypt, so a build makes it only where it
# can (with help2man, not cross-built); the package must hold it then.
MAN_PAGE = "usr/share/man/man1/qorcrypt.1.gz"
if os.path.exists(os.path.join(BUILD, "tools/qorcrypt/qorcrypt.1.gz")):
    EXPECTED["qorcrypt"].add(MAN_PAGE)
ENTRY_POINTS = ["sCRYPT_Open", "sCRYPT_Initialise", "sCRYPT_Close", "sCRYPT_Final", "sCRYPT_GetEncryptedSize",
                "sCRYPT_GetAlgorithmInfo", "sCRYPT_InitialisePrivateKey", "sCRYPT_InitialiseSessionKey",
                "sCRYPT_GenerateSessionKey", "sCRYPT_GetPublicKey", "sCRYPT_EncryptSessionKey",
                "sCRYPT_DecryptSessionKey", "sCRYPT_EncryptData", "sCRYPT_DecryptData", "sCRYPT_FreeBuffer"]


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


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._work = tempfile.TemporaryDirectory()
        work = cls._work.name
        run(os.environ.get("QOR_CPACK", "cpack"), "-G", "DEB", "-B", work, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        cls.debs = {}
        for name in os.listdir(work):
            if name.endswith(".deb"):
                cls.debs[run("dpkg-deb", "-f", os.path.join(work, name), "Package").strip()] = os.path.join(work, name)
        # All packages unpacked into one root, as installing them all would.
        cls.root = os.path.join(work, "root")
        for deb in cls.debs.values():
            run("dpkg-deb", "-x", deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        cls._work.cleanup()

    def test_split_and_file_lists(self):
        self.assertEqual(set(self.debs), set(EXPECTED))
        for package, deb in self.debs.items():
            with self.subTest(package=package):
                listing = run("dpkg-deb", "-c", deb).splitlines()
                files = {line.split()[5].lstrip("./") for line in listing if not line.startswith("d")}
                patterned = {f for f in files if any(re.fullmatch(p, f) for p in PATTERNS[package])}
                self.assertEqual(files - patterned, EXPECTED[package])
                for pattern in PATTERNS[package]:
                    self.assertTrue(any(re.fullmatch(pattern, f) for f in patterned), pattern)

    def test_lintian_finds_no_error_or_warning(self):
        # Informational tags (hardening hints, the extra LICENSE beside the
        # copyright file) are allowed; errors and warnings are not.
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0",
                                 *sorted(self.debs.values())],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300, check=False)
        self.assertEqual(result.returncode, 0, result.stdout.decode())

    def test_control_fields(self):
        # Every package is labelled with the machine its module was built
        # for, which in a cross build is not the host's.
        architecture = elf_architecture(os.path.join(self.root, MODULE))
        self.assertEqual(elf_architecture(os.path.join(self.root, "usr/bin/qorcrypt")), architecture)
        sections = {"qor-enc1": "libs", "qor-enc1-dev": "libdevel", "qorcrypt": "utils", "python3-qor-enc1": "python"}
        for package, deb in self.debs.items():
            with self.subTest(package=package):
                fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", deb).splitlines() if ": " in line)
                self.assertEqual(fields["Version"], VERSION)
                self.assertEqual(fields["Architecture"], architecture)
                self.assertEqual(fields["Section"], sections[package])
                self.assertNotIn("localhost", fields["Maintainer"])
                # Everything but the module needs the module of this very release.
                if package == "qor-enc1":
                    self.assertIn("libc6", fields["Depends"])
                    self.assertNotIn("libstdc++", fields["Depends"])
                else:
                    self.assertIn(f"qor-enc1 (= {VERSION})", fields["Depends"])
                # A synopsis and an extended description below it.
                self.assertGreater(len(run("dpkg-deb", "-f", deb, "Description").splitlines()), 3)
                self.assertEqual(os.path.basename(deb), f"{package}_{VERSION}_{architecture}.deb")

    def test_pkg_config_gives_plain_paths_under_every_name(self):
        flags = {}
        for name in ("qor-enc1", "qor_enc1", "Qor_enc1"):
            with open(os.path.join(self.root, f"{LIB}/pkgconfig/{name}.pc"), encoding="utf-8") as pc:
                text = pc.read()
            self.assertTrue(text.startswith("prefix=/usr\n"), text)
            self.assertIn(f"Version: {VERSION}", text)
            result = subprocess.run(["pkg-config", "--define-variable=prefix=/usr", "--cflags", "--libs", name],
                                    env={**os.environ, "PKG_CONFIG_PATH": os.path.join(self.root, LIB, "pkgconfig")},
                                    stdout=subprocess.PIPE, check=True, timeout=60)
            flags[name] = result.stdout.decode().split()
        self.assertEqual(flags["qor-enc1"], flags["Qor_enc1"])
        self.assertEqual(flags["qor-enc1"], flags["qor_enc1"])
        moduledir = "/" + os.path.dirname(MODULE)
        self.assertEqual(flags["qor-enc1"], [f"-L{moduledir}", "-l:Qor_enc1.so", f"-Wl,-rpath,{moduledir}"])

    def test_unpacked_tool_uses_the_unpacked_module(self):
        version = run(*RUN_ON_TARGET, os.path.join(self.root, "usr/bin/qorcrypt"), "--version").splitlines()
        self.assertEqual(version[0], f"qorcrypt {VERSION}")
        self.assertTrue(version[1].startswith("module 1.0 (Blowfish"), version)
        self.assertEqual(os.path.realpath(version[1].split(": ", 1)[1]),
                         os.path.realpath(os.path.join(self.root, MODULE)))

    def test_python_package_loads_the_installed_module(self):
        link = os.path.join(self.root, PYTHON_DIR, "_bundled/Qor_enc1.so")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.isabs(os.readlink(link)))
        self.assertEqual(os.path.realpath(link), os.path.realpath(os.path.join(self.root, MODULE)))
        if RUN_ON_TARGET:
            self.skipTest("the host's Python cannot load the target's module")
        use = ("import qor_enc1; m = qor_enc1.Module(); print(m.path);"
               "s = m.session(b'k'); print(s.decrypt(s.encrypt(b'unpacked'), length=8).decode())")
        env = {k: v for k, v in os.environ.items() if k not in ("QOR_ENC1_MODULE", "PYTHONPATH")}
        env["PYTHONPATH"] = os.path.join(self.root, "usr/lib/python3/dist-packages")
        out = run(sys.executable, "-c", use, env=env).splitlines()
        self.assertEqual(os.path.realpath(out[0]), os.path.realpath(os.path.join(self.root, MODULE)))
        self.assertEqual(out[1], "unpacked")

    def test_licence_and_version_inside(self):
        for package in EXPECTED:
            with open(os.path.join(self.root, f"usr/share/doc/{package}/copyright"), encoding="utf-8") as f:
                text = f.read()
            self.assertIn("Copyright: 2026 The Qor_enc1 authors", text)
            self.assertIn("License: Expat", text)
        with open(os.path.join(self.root, "usr/include/qor_enc1.h"), encoding="utf-8") as header:
            self.assertIn(f'#define QOR_ENC1_VERSION_STRING "{VERSION}"', header.read())

    def test_every_entry_point_has_a_manual_page_with_its_contract(self):
        man3 = os.path.join(self.root, "usr/share/man/man3")
        if not os.path.isdir(man3):
            self.skipTest("this build made no API reference (no doxygen)")
        for name in ENTRY_POINTS:
            with self.subTest(entry_point=name):
                with gzip.open(os.path.join(man3, f"{name}.3.gz"), "rt", encoding="utf-8") as page:
                    text = page.read()
                if text.startswith(".so "):  # one function's second name
                    with gzip.open(os.path.join(man3, os.path.basename(text.split()[1]) + ".gz"), "rt",
                                   encoding="utf-8") as page:
                        text = page.read()
                self.assertRegex(text, r"\.SH NAME\n\S+ \\- \S")  # a whatis line: name - summary
                self.assertIn(name, text)
                self.assertNotIn(os.path.realpath(BUILD), text)
        with gzip.open(os.path.join(man3, "sCRYPT_EncryptData.3.gz"), "rt", encoding="utf-8") as page:
            text = page.read()
        for contract in ("sCRYPT_FreeBuffer", "module-owned buffer", "allocates nothing"):
            self.assertIn(contract, text)

    def test_man_page_has_the_sections_and_no_build_path(self):
        if MAN_PAGE not in EXPECTED["qorcrypt"]:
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
