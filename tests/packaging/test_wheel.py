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
import pkgutil
print(json.dumps({"version": qor_enc1.__version__, "module": module.path, "package": qor_enc1.__file__,
                  "submodules": sorted(m.name for m in pkgutil.iter_modules(qor_enc1.__path__)),
                  "cipher": cipher.hex(), "back": bytes(back).decode(), "info": module.info()}))
"""


class InstalledWheel(unittest.TestCase):
    def test_wheel_installed_into_a_venv_works_from_another_directory(self):
        wheels = glob.glob(os.path.join(os.environ["QOR_WHEEL_DIR"], "*.whl"))
        self.assertEqual(len(wheels), 1, wheels)
        wheel = wheels[0]
        version = os.environ["QOR_PROJECT_VERSION"]
        # Tagged for this platform (it carries a compiled module), for any
        # Python 3 (the binding is ctypes).
        platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        self.assertEqual(os.path.basename(wheel), f"qor_enc1-{version}-py3-none-{platform}.whl")
        with zipfile.ZipFile(wheel) as archive:
            metadata = archive.read(f"qor_enc1-{version}.dist-info/METADATA").decode()
            self.assertIn("\nLicense: MIT\n", metadata)
            self.assertIn(f"qor_enc1-{version}.dist-info/LICENSE", archive.namelist())
            self.assertTrue({"qor_enc1/__init__.py", "qor_enc1/stream.py", "qor_enc1/py.typed", "qor_enc1/_bundled/Qor_enc1.so"}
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
        # pydoc lists what pkgutil finds: the bundled library is no submodule.
        self.assertEqual(used["submodules"], ["stream"])
        with Module(os.environ["QOR_ENC1_MODULE"]).session(b"wheel key") as session:
            self.assertEqual(used["cipher"], session.encrypt(b"a message from the wheel").hex())
        self.assertEqual(used["back"], "a message from the wheel")
        self.assertEqual(used["info"], ["Blowfish", 1.0, 2])


if __name__ == "__main__":
    unittest.main()
