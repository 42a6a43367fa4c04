"""The corpus of real streams (strips and GIF images written by real
encoders, with the bytes the C++ library's tests hold them to): every vector
through decode() with and without its size, into a buffer, and through the
streaming Decoder in pieces; the TIFF-order vectors encoded back."""
import pytest

import rivurov
from conftest import corpus_dir, corpus_vectors, decode_args

VECTORS = corpus_vectors()


def test_corpus_is_present():
    if not VECTORS:
        pytest.skip(f"corpus not found at {corpus_dir()} (set RIVUROV_CORPUS_DIR)")
    missing = [v["name"] for v in VECTORS if not (corpus_dir() / (v["name"] + ".lzw")).is_file()]
    assert not missing


@pytest.mark.parametrize("v", VECTORS, ids=[v["name"] for v in VECTORS])
def test_vector(v):
    stream = (corpus_dir() / (v["name"] + ".lzw")).read_bytes()
    expected = (corpus_dir() / (v["name"] + ".out")).read_bytes()
    kw = decode_args(v)
    # (Some end with an end code one bit narrower than a reader expects, on
    # the stream's last bit: without the size too, the input being complete.)
    assert rivurov.decode(stream, **kw) == expected
    assert rivurov.decode(stream, len(expected), **kw) == expected
    out = bytearray(len(expected))
    assert rivurov.decode(memoryview(stream), len(expected), out=out, **kw) == len(expected) and out == expected
    out = bytearray(len(expected))
    assert rivurov.decode(stream, out=out, **kw) == len(expected) and out == expected
    for size in (len(expected), None):
        d = rivurov.Decoder(size=size, **kw)
        piece = 9973
        got = b"".join(d.decode(stream[i:i + piece]) for i in range(0, len(stream), piece)) + d.finish()
        assert got == expected
    if v["mode"] == 2:
        # Our own encoder ends some streams that way too.
        again = rivurov.encode(expected)
        assert rivurov.decode(again) == expected
        assert rivurov.decode(again, len(expected)) == expected
