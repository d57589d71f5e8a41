"""The wheel the build makes, installed alone into a fresh venv and used from
another directory: `import qor_enc1` must find the module inside the wheel,
with nothing in the environment pointing at the build.

Environment: QOR_WHEEL_DIR (the build's dist/), QOR_WHEEL_PYTHON (a Python
with venv and pip), QOR_ENC1_MODULE (the build's module, for the expected
ciphertext), QOR_PROJECT_VERSION.
"""

import glob
import json
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bindings", "python"))
from qor_enc1 import Module  # noqa: E402  the source tree's binding, as the reference

USE = r"""
import json, os, sys, qor_enc1
module = qor_enc1.Module()
with module.session(b"wheel key") as session:
    cipher = session.encrypt(b"a message from the wheel")
    back = session.decrypt(cipher, length=24)
import pkgutil, pydoc
encryptor = session.encryptor()
print(json.dumps({"help": pydoc.render_doc(qor_enc1, renderer=pydoc.plaintext),
                  "reprs": [repr(module), repr(session), repr(encryptor)],
                  "version": qor_enc1.__version__, "module": module.path, "package": qor_enc1.__file__,
                  "submodules": sorted(m.name for m in pkgutil.iter_modules(qor_enc1.__path__)),
                  "cipher": cipher.hex(), "back": bytes(back).decode(), "info": module.info()}))
"""


# What a manylinux_2_<N> wheel may ask of the system, by glibc 2.<N> (the
# manylinux policies auditwheel applies): the libraries it may need, and the
# newest libstdc++ and libgcc symbol versions each policy's system has.
MANYLINUX_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1",
                       "libgcc_s.so.1", "libstdc++.so.6", "ld-linux-x86-64.so.2"}
MANYLINUX_NEWEST = {34: {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)},
                    35: {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)},
                    36: {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)}}


def version_needs(path):
    """The shared libraries and symbol versions an ELF file needs, as readelf
    shows them: ({"libc.so.6", ...}, {"GLIBC": [(2, 34), ...], ...})."""
    dynamic = subprocess.run(["readelf", "--dynamic", "--wide", path], check=True, stdout=subprocess.PIPE,
                             timeout=60).stdout.decode()
    libraries = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
    versions = subprocess.run(["readelf", "--version-info", "--wide", path], check=True, stdout=subprocess.PIPE,
                              timeout=60).stdout.decode()
    needs = {}
    for family, number in re.findall(r"Name: ([A-Z]+)_([0-9.]+)\s+Flags", versions):
        needs.setdefault(family, []).append(tuple(int(n) for n in number.split(".")))
    return libraries, needs


class InstalledWheel(unittest.TestCase):
    def test_platform_tag_is_the_manylinux_one_the_module_justifies(self):
        """manylinux_2_<N>: N is the newest glibc symbol version the module
        needs, and nothing else it needs is newer than that policy allows."""
        module = os.environ["QOR_ENC1_MODULE"]
        if not module.endswith(".so"):
            self.skipTest("not a Linux module")
        libraries, needs = version_needs(module)
        self.assertLessEqual(libraries, MANYLINUX_LIBRARIES)
        glibc = max(needs["GLIBC"])
        self.assertEqual(glibc[0], 2)
        self.assertIn(glibc[1], MANYLINUX_NEWEST, f"no policy known for glibc 2.{glibc[1]}")
        for family, newest in MANYLINUX_NEWEST[glibc[1]].items():
            for needed in needs.get(family, []):
                self.assertLessEqual(needed, newest, f"{family}_{needed} is newer than manylinux_2_{glibc[1]} has")
        machine = sysconfig.get_platform().split("-", 1)[1]
        wheels = glob.glob(os.path.join(os.environ["QOR_WHEEL_DIR"], "*.whl"))
        self.assertEqual([os.path.basename(w) for w in wheels],
                         [f"qor_enc1-{os.environ['QOR_PROJECT_VERSION']}-py3-none-manylinux_2_{glibc[1]}_{machine}.whl"])


    def test_wheel_installed_into_a_venv_works_from_another_directory(self):
        wheels = glob.glob(os.path.join(os.environ["QOR_WHEEL_DIR"], "*.whl"))
        self.assertEqual(len(wheels), 1, wheels)
        wheel = wheels[0]
        version = os.environ["QOR_PROJECT_VERSION"]
        # Tagged for a platform (it carries a compiled module; the tag is
        # checked above), for any Python 3 (the binding is ctypes).
        self.assertTrue(os.path.basename(wheel).startswith(f"qor_enc1-{version}-py3-none-"), wheel)
        with zipfile.ZipFile(wheel) as archive:
            metadata = archive.read(f"qor_enc1-{version}.dist-info/METADATA").decode()
            self.assertIn("\nLicense: MIT\n", metadata)
            # What a package index shows: where the project lives, who keeps it.
            self.assertRegex(metadata, r"\nProject-URL: Homepage, https://")
            self.assertRegex(metadata, r"\nMaintainer-email: [^\n]+@")
            self.assertIn("\nClassifier: Topic :: Security :: Cryptography\n", metadata)
            self.assertIn(f"qor_enc1-{version}.dist-info/LICENSE", archive.namelist())
            self.assertTrue({"qor_enc1/__init__.py", "qor_enc1/stream.py", "qor_enc1/_limits.py", "qor_enc1/py.typed",
                             "qor_enc1/_bundled/Qor_enc1.so"}
                            <= set(archive.namelist()), archive.namelist())

        clean = {k: v for k, v in os.environ.items()
                 if k not in ("PYTHONPATH", "QOR_ENC1_MODULE", "LD_LIBRARY_PATH", "LD_PRELOAD")}
        with tempfile.TemporaryDirectory() as venv, tempfile.TemporaryDirectory() as elsewhere:
            subprocess.run([os.environ["QOR_WHEEL_PYTHON"], "-m", "venv", venv], check=True, env=clean, timeout=300)
            python = os.path.join(venv, "bin", "python")
            subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-cache-dir",
                            "--disable-pip-version-check", wheel], check=True, env=clean, timeout=300)
            result = subprocess.run([python, "-c", USE], cwd=elsewhere, env=clean, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, check=False, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        used = json.loads(result.stdout)
        self.assertEqual(used["version"], version)
        self.assertTrue(used["package"].startswith(venv), used)
        self.assertEqual(os.path.dirname(used["module"]), os.path.join(os.path.dirname(used["package"]), "_bundled"))
        # pydoc lists what pkgutil finds: the bundled library is no submodule
        # (_limits holds the header's block size and largest data length).
        self.assertEqual(used["submodules"], ["_limits", "stream"])
        with Module(os.environ["QOR_ENC1_MODULE"]).session(b"wheel key") as session:
            self.assertEqual(used["cipher"], session.encrypt(b"a message from the wheel").hex())
        self.assertEqual(used["back"], "a message from the wheel")
        self.assertEqual(used["info"], ["Blowfish", 1.0, 2])
        # help(qor_enc1) shows the public interface only, in plain types.
        for leak in ("_stacklevel", "_SIGNATURES", "__annotations__", "ForwardRef"):
            self.assertNotIn(leak, used["help"])
        for method in ("update", "finalize"):
            self.assertRegex(used["help"], method + r"\(self[^\n]*\n +\|      \w")  # a docstring under it
        # Each object says what it is; no key shows.
        self.assertEqual(used["reprs"][0], f"<qor_enc1.Module {used['module']!r}>")
        self.assertRegex(used["reprs"][1], r"^<qor_enc1\.Session (handle \d+|closed) of <qor_enc1\.Module ")
        self.assertRegex(used["reprs"][2], r"^<qor_enc1\.Encryptor ")
        self.assertFalse(any("wheel key" in text for text in used["reprs"]))


if __name__ == "__main__":
    unittest.main()
