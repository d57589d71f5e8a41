"""Marks the wheel as platform-specific when it carries the module.

The binding itself is pure Python (ctypes), so the wheel needs no particular
interpreter (py3-none); but a wheel with Qor_enc1.so or Qor_enc1.dll inside
runs only where that module does, so it carries the platform tag. The CMake
build sets QOR_WHEEL_PLATFORM for cross builds (win32, win_amd64,
linux_aarch64, ...).
"""

import os

from setuptools import Distribution, setup

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # building without wheel: an sdist or a plain install
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
CARRIES_MODULE = any(os.path.exists(os.path.join(HERE, "qor_enc1", "_bundled", name))
                     for name in ("Qor_enc1.so", "Qor_enc1.dll"))


class ModuleDistribution(Distribution):
    def has_ext_modules(self):
        # Makes the wheel's root platform-specific (platlib), as for any
        # package with a compiled library inside.
        return CARRIES_MODULE


commands = {}
if bdist_wheel is not None and CARRIES_MODULE:
    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            platform = os.environ.get("QOR_WHEEL_PLATFORM") or super().get_tag()[2]
            return "py3", "none", platform

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands, distclass=ModuleDistribution)
