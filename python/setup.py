"""Build of the rivurov Python package.

The extension module is compiled from the library's own sources: src/ and
include/ of the repository this directory lives in (python/ beside them),
or of the checkout named by the environment variable RIVUROV_SOURCE_DIR.
Nothing is copied into this directory.
"""
import os
import re
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


def library_root():
    candidates = [os.environ.get("RIVUROV_SOURCE_DIR"), HERE.parent]
    for c in candidates:
        if c and (Path(c) / "include" / "rivurov.hpp").is_file() and (Path(c) / "src").is_dir():
            return Path(c).resolve()
    sys.exit(
        "rivurov: the library's sources were not found beside this directory "
        f"({HERE.parent}/include, {HERE.parent}/src). Build from a checkout of the "
        "repository (pip install ./python), or set RIVUROV_SOURCE_DIR to one."
    )


ROOT = library_root()


def library_version():
    text = (ROOT / "include" / "rivurov.h").read_text()
    parts = [re.search(rf"#define RIVUROV_VERSION_{p} (\d+)", text).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class BuildExt(build_ext):
    """Compiles the sources side by side (RIVUROV_BUILD_JOBS, default up to 8)."""

    def build_extension(self, ext):
        compile_one = self.compiler.compile
        jobs = int(os.environ.get("RIVUROV_BUILD_JOBS") or min(8, os.cpu_count() or 1))

        def compile_all(sources, *args, **kwargs):
            if jobs <= 1 or len(sources) <= 1:
                return compile_one(sources, *args, **kwargs)
            with ThreadPoolExecutor(jobs) as pool:
                done = pool.map(lambda s: compile_one([s], *args, **kwargs), sources)
                return [o for objs in done for o in objs]

        self.compiler.compile = compile_all
        # Also hand the flags to a C++ compiler only (distutils mixes in the
        # interpreter's C flags); -O3 as the library's own Release build.
        super().build_extension(ext)


sources = sorted(str(p) for p in (ROOT / "src").rglob("*.cpp")) + [str(HERE / "src" / "_rivurov.cpp")]
# Every header, so that a build directory left from before a change to any
# of them is rebuilt.
headers = sorted(str(p) for p in list((ROOT / "include").glob("*.h*")) + list((ROOT / "src").rglob("*.h")))
compile_args = []
link_args = []
if os.name != "nt":
    compile_args = ["-std=c++17", "-O3", "-g0", "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-DNDEBUG"]
    if sys.platform.startswith("linux"):
        link_args = [f"-Wl,--version-script={HERE / 'src' / 'exports.map'}", "-g0"]
else:
    compile_args = ["/std:c++17", "/O2", "/DNDEBUG"]

setup(
    name="rivurov",
    version=library_version(),
    description="Fast LZW for TIFF and GIF image data (the rivurov library), with numpy, tifffile and zarr support",
    long_description=(HERE / "README.md").read_text() if (HERE / "README.md").is_file() else "",
    long_description_content_type="text/markdown",
    packages=["rivurov"],
    package_data={"rivurov": ["py.typed", "*.pyi"]},
    python_requires=">=3.8",
    classifiers=[
        "Programming Language :: Python :: 3",
        "Programming Language :: C++",
        "Topic :: Multimedia :: Graphics",
        "Topic :: System :: Archiving :: Compression",
    ],
    ext_modules=[
        Extension(
            "rivurov._rivurov",
            sources=sources,
            include_dirs=[str(ROOT / "include")],
            depends=headers,
            language="c++",
            extra_compile_args=compile_args,
            extra_link_args=link_args,
        )
    ],
    cmdclass={"build_ext": BuildExt},
    entry_points={"numcodecs.codecs": ["rivurov_lzw = rivurov.numcodecs:LZW"]},
    zip_safe=False,
)
