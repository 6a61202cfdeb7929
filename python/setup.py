# Builds the compiled core (_px3700, the store included) with the project's own CMake, so that pip
# builds exactly what `cmake --build` does, and puts the project's runtime library
# beside it (the module finds it there by its run path).
import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DPX3700_BUILD_TESTS=OFF", "-DPX3700_BUILD_TOOLS=ON",
            "-DPX3700_BUILD_BENCHMARKS=OFF", "-DPX3700_BUILD_PYTHON=ON",
            "-DPX3700_PYTHON_BUNDLE=ON", f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", build, "--target", "px3700_python",
                               "--parallel", str(os.cpu_count() or 2)])
        dest = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(dest, exist_ok=True)
        built = glob.glob(os.path.join(build, "python", "px3700", "_px3700*.so"))
        runtime = glob.glob(os.path.join(build, "**", "libpx3700_rtl.so.*"), recursive=True)
        if len(built) != 1 or not runtime:
            raise RuntimeError(f"px3700: the build left {built} and {runtime}")
        shutil.copy2(built[0], self.get_ext_fullpath(ext.name))
        for lib in runtime:
            shutil.copy(lib, dest)


setup(ext_modules=[Extension("px3700._px3700", sources=[])], cmdclass={"build_ext": CMakeBuild})
