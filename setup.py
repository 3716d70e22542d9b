"""Builds the wheel of the Python package: the pure-Python sources of python/audioprocs, and inside
the package (audioprocs/_native) the C library, the host layer, the handler module and the tool,
built here with CMake and found by the package beside itself."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

SOURCE = pathlib.Path(__file__).resolve().parent
NATIVE = "_native"  # below the package: bin/ and lib/ as in an installed prefix


def version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(audioprocs VERSION ([0-9.]+)", text).group(1)


class BuildWithLibrary(build_py):
    """The Python files, then the native files built by CMake and installed into the package."""

    def run(self):
        super().run()
        build = SOURCE / "build" / "wheel"  # kept: a second build (pip wheel after pip install) is quick
        stage = build / "stage"
        configure = ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DAUDIOPROCS_BUILD_TESTS=OFF", "-DAUDIOPROCS_BUILD_BENCH=OFF",
                     "-DAUDIOPROCS_BUILD_EXAMPLES=OFF", f"-DAUDIOPROCS_PYTHON={sys.executable}"]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        self.spawn(configure)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.spawn(["cmake", "--build", str(build), "-j", jobs])
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(stage)], check=True,
                       stdout=subprocess.DEVNULL)

        package = pathlib.Path(self.build_lib) / "audioprocs"
        native = package / NATIVE
        shutil.rmtree(native, ignore_errors=True)
        (native / "bin").mkdir(parents=True)
        shutil.copy2(stage / "bin" / "audioprocs", native / "bin" / "audioprocs")
        # The shared objects under their run-time names (no links: a wheel holds files), the
        # module's folder as it is installed.
        for path in sorted((stage / "lib").rglob("*.so*")):
            relative = path.relative_to(stage / "lib")
            if relative.parts[0].startswith("python") or path.is_symlink():
                continue
            target = native / "lib" / relative.parent / soname(path)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, target)
        library = soname(next((stage / "lib").glob("libaudioprocs.so.*.*")))
        (package / "_location.py").write_text(
            '"""Where the C library lies, relative to this package\'s folder (written by setup.py)."""\n'
            f'LIBRARY_DIR = "{NATIVE}/lib"\nLIBRARY_NAME = "{library}"\n')


def soname(path):
    """The name the loader looks for: the library's SONAME, else its own name."""
    dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True).stdout
    found = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", dynamic)
    return found.group(1) if found else path.name


class PlatformWheel(bdist_wheel):
    """Native code inside, but none built for a particular Python: py3-none-<platform>."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return "py3", "none", super().get_tag()[2]


setup(
    version=version(),
    packages=["audioprocs"],
    package_dir={"": "python"},
    package_data={"audioprocs": ["py.typed"]},
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
    zip_safe=False,
)
