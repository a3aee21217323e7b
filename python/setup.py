"""Installs the module built by the project's CMake tree.

The extension vorn._vorn is compiled by CMake (it carries the library
and the renderer); this only puts that build into a wheel.  The build
tree is $VORN_BUILD_DIR, else ../build beside this directory:

    cmake -S . -B build && cmake --build build -j4
    pip install --no-build-isolation ./python
"""

import glob
import os
import shutil
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


class CopyBuiltExtension(build_ext):
    """Takes the extension from the CMake build instead of compiling it."""

    def build_extension(self, ext):
        build_dir = os.environ.get("VORN_BUILD_DIR") or os.path.join(HERE, os.pardir, "build")
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        pattern = os.path.join(build_dir, "python", "vorn", "_vorn" + suffix)
        found = glob.glob(pattern)
        if not found:
            raise SystemExit(
                f"vorn: no built extension {pattern}: build the project first "
                "(cmake -S . -B build && cmake --build build -j4), with this same Python "
                "(cmake -DPython3_EXECUTABLE=...), or set VORN_BUILD_DIR to the build tree"
            )
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(found[0], target)


setup(
    ext_modules=[Extension("vorn._vorn", sources=[])],
    cmdclass={"build_ext": CopyBuiltExtension},
)
