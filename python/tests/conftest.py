"""Shared pieces of the rivurov Python tests.

The corpus of real streams is taken from RIVUROV_CORPUS_DIR when set, else
from ../shared/corpus beside the repository (as the C++ tests do); without
it the corpus tests skip, saying so.
"""
import os
import shutil
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def corpus_dir():
    return Path(os.environ.get("RIVUROV_CORPUS_DIR") or REPO.parent / "shared" / "corpus")


def corpus_vectors():
    manifest = corpus_dir() / "MANIFEST.tsv"
    if not manifest.is_file():
        return []
    rows = manifest.read_text().splitlines()[1:]
    out = []
    for line in rows:
        if not line.strip():
            continue
        name, mode, bits, samples, row = line.split("\t")[:5]
        out.append(dict(name=name, mode=int(mode), bits=int(bits), samples=int(samples), row=int(row)))
    return out


def decode_args(v):
    """The rivurov.decode keywords for a corpus vector."""
    if v["mode"] == 1:
        return dict(order="gif", bits=v["bits"], row=v["row"])
    if v["mode"] == 3:
        return dict(predictor=2, bits=v["bits"], samples=v["samples"], row=v["row"])
    return {}


def need_tool(name):
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} not found (Debian package libtiff-tools)")
    return path
