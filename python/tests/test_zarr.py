"""The numcodecs codec: zarr arrays stored with LZW through rivurov."""
import pytest

numpy = pytest.importorskip("numpy", reason="numpy is not installed for this Python")
zarr = pytest.importorskip("zarr", reason="zarr is not installed for this Python")
numcodecs = pytest.importorskip("numcodecs", reason="numcodecs is not installed for this Python")

import rivurov  # noqa: E402
from rivurov.numcodecs import LZW  # noqa: E402


def test_zarr_round_trip(tmp_path):
    a = (numpy.arange(300 * 200, dtype=numpy.uint16).reshape(300, 200) // 7) ^ 5
    z = zarr.open(str(tmp_path / "a.zarr"), mode="w", shape=a.shape, chunks=(64, 64), dtype=a.dtype,
                  compressor=LZW())
    z[:] = a
    z[10:20, 30:40] = 1
    a[10:20, 30:40] = 1
    again = zarr.open(str(tmp_path / "a.zarr"), mode="r")
    assert again.compressor.codec_id == "rivurov_lzw"
    assert numpy.array_equal(again[:], a)
    assert numpy.array_equal(again[250:, 150:], a[250:, 150:])
    # Chunks are bare LZW streams.
    chunk = (tmp_path / "a.zarr" / "0.0").read_bytes()
    assert rivurov.decode(chunk) == a[:64, :64].tobytes()


def test_codec_through_the_registry():
    codec = numcodecs.get_codec({"id": "rivurov_lzw"})
    assert isinstance(codec, LZW) and codec.get_config() == {"id": "rivurov_lzw"}
    data = numpy.linspace(0, 1, 5000).astype("f8")
    encoded = codec.encode(data)
    assert numpy.array_equal(numpy.frombuffer(codec.decode(encoded), "f8"), data)
    out = numpy.empty_like(data)
    assert codec.decode(encoded, out=out) is out and numpy.array_equal(out, data)
    small = numcodecs.get_codec({"id": "rivurov_lzw", "max_size": 100})
    with pytest.raises(rivurov.TooLargeError):
        small.decode(encoded)


def test_installed_package_names_the_codec_to_numcodecs():
    import importlib.metadata
    import subprocess
    import sys

    try:
        importlib.metadata.distribution("rivurov")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("rivurov is not installed as a package here (its entry point is not there)")
    # A fresh interpreter that never imports rivurov itself.
    code = "import numcodecs; print(type(numcodecs.get_codec({'id': 'rivurov_lzw'})).__module__)"
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.strip() == "rivurov.numcodecs"
