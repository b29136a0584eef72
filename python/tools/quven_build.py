"""A PEP 517 build backend for the quven package: it zips the package into a wheel (and the
sources into an sdist) straight from the tree, so an offline `pip install --no-build-isolation`
needs nothing beyond pip and writes nothing into the source tree."""

import base64
import hashlib
import io
import os
import sys
import tarfile
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True  # the package is installed as sources; no caches in the tree

ROOT = Path(__file__).resolve().parent.parent
NAME = "quven"
TAG = "py3-none-any"


def _project():
    """name, version and summary from pyproject.toml (tomllib is 3.11+; a plain reading of the
    [project] table suffices for the keys used here)."""
    fields = {}
    section = None
    for line in (ROOT / "pyproject.toml").read_text().splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[project]" and "=" in line:
            key, _, value = line.partition("=")
            value = value.strip()
            if value.startswith('"') and value.endswith('"'):
                fields[key.strip()] = value[1:-1]
    return fields


def _metadata(fields):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {fields['name']}",
        f"Version: {fields['version']}",
        f"Summary: {fields.get('description', '')}",
        f"Requires-Python: {fields.get('requires-python', '>=3.9')}",
    ]
    return "\n".join(lines) + "\n"


def _package_files():
    for path in sorted((ROOT / NAME).rglob("*")):
        if path.is_file() and "__pycache__" not in path.parts and path.suffix != ".pyc":
            yield path


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _dist_info(fields):
    return f"{fields['name']}-{fields['version']}.dist-info"


def _write_metadata(directory, fields):
    info = Path(directory) / _dist_info(fields)
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata(fields))
    (info / "WHEEL").write_text(_wheel_text())
    return info.name


def _wheel_text():
    return f"Wheel-Version: 1.0\nGenerator: {NAME}-build\nRoot-Is-Purelib: true\nTag: {TAG}\n"


# ---- PEP 517 hooks ---------------------------------------------------------------------------

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_metadata(metadata_directory, _project())


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    fields = _project()
    wheel_name = f"{fields['name']}-{fields['version']}-{TAG}.whl"
    info = _dist_info(fields)
    records = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                         zipfile.ZIP_DEFLATED) as wheel:
        entries = [(p.relative_to(ROOT).as_posix(), p.read_bytes()) for p in _package_files()]
        entries += [(f"{info}/METADATA", _metadata(fields).encode()),
                    (f"{info}/WHEEL", _wheel_text().encode())]
        for name, data in entries:
            wheel.writestr(name, data)
            records.append(_record_line(name, data))
        records.append(f"{info}/RECORD,,")
        wheel.writestr(f"{info}/RECORD", "\n".join(records) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    fields = _project()
    base = f"{fields['name']}-{fields['version']}"
    name = f"{base}.tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as sdist:
        files = [ROOT / "pyproject.toml", Path(__file__).resolve(), *_package_files()]
        for path in files:
            sdist.add(path, arcname=f"{base}/{path.relative_to(ROOT).as_posix()}")
        data = _metadata(fields).encode()
        member = tarfile.TarInfo(f"{base}/PKG-INFO")
        member.size = len(data)
        sdist.addfile(member, io.BytesIO(data))
    return name
