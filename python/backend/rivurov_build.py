"""Build backend of the rivurov package (PEP 517).

setuptools' own backend does the work. setuptools releases before 70.1 need
the separate `wheel` package to write a wheel; where neither is at hand (a
Python whose packages come from nowhere but the system, with no package
index to fetch from) the extension and the package are built by setuptools
all the same and written into a wheel here.
"""
import base64
import hashlib
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

from setuptools import build_meta as _setuptools


def _setuptools_writes_wheels():
    if importlib.util.find_spec("wheel") is not None:
        return True
    try:
        from setuptools.command import bdist_wheel  # noqa: F401  (setuptools >= 70.1)

        return True
    except ImportError:
        return False


get_requires_for_build_sdist = _setuptools.get_requires_for_build_sdist
build_sdist = _setuptools.build_sdist

if _setuptools_writes_wheels():
    get_requires_for_build_wheel = _setuptools.get_requires_for_build_wheel
    prepare_metadata_for_build_wheel = _setuptools.prepare_metadata_for_build_wheel
    build_wheel = _setuptools.build_wheel
else:

    def get_requires_for_build_wheel(config_settings=None):
        return []

    def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
        return _write_wheel(Path(wheel_directory))


def _tag():
    impl = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    abi = impl + getattr(sys, "abiflags", "")
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{impl}-{abi}-{plat}"


def _record_line(rel, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{rel},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory):
    here = Path.cwd()
    tmp = Path(tempfile.mkdtemp(prefix="rivurov-build-"))
    try:
        lib, meta = tmp / "lib", tmp / "meta"
        meta.mkdir()
        subprocess.check_call(
            [sys.executable, "setup.py", "-q", "build", "--build-base", str(tmp / "build"), "--build-lib", str(lib),
             "egg_info", "--egg-base", str(meta)],
            cwd=here,
        )
        egg = next(meta.glob("*.egg-info"))
        pkg_info = (egg / "PKG-INFO").read_text()
        fields = dict(line.split(": ", 1) for line in pkg_info.splitlines() if ": " in line and not line.startswith(" "))
        name, version = fields["Name"], fields["Version"]
        tag = _tag()
        dist_info = f"{name}-{version}.dist-info"
        wheel_name = f"{name}-{version}-{tag}.whl"
        files = {}
        for p in sorted(lib.rglob("*")):
            if p.is_file():
                files[p.relative_to(lib).as_posix()] = p.read_bytes()
        files[f"{dist_info}/METADATA"] = pkg_info.encode()
        files[f"{dist_info}/WHEEL"] = (
            f"Wheel-Version: 1.0\nGenerator: rivurov backend\nRoot-Is-Purelib: false\nTag: {tag}\n"
        ).encode()
        for extra in ("entry_points.txt", "top_level.txt"):
            if (egg / extra).is_file():
                files[f"{dist_info}/{extra}"] = (egg / extra).read_bytes()
        record = [_record_line(rel, data) for rel, data in files.items()]
        record.append(f"{dist_info}/RECORD,,")
        files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
        wheel_directory.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(wheel_directory / wheel_name, "w", zipfile.ZIP_DEFLATED) as z:
            for rel, data in files.items():
                z.writestr(rel, data)
        return wheel_name
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
        shutil.rmtree(here / "rivurov.egg-info", ignore_errors=True)
