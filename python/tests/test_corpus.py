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


def to_end_code(call, expected, narrow_end):
    """A decode without a size. `narrow_end`: the stream ends with an end
    code one bit narrower than a reader expects, on its last bit, so that a
    decoder that does not know the input is complete cannot tell it from a
    stream cut there: then every byte must be delivered all the same."""
    try:
        return call()
    except rivurov.TruncatedError as e:
        if not narrow_end:
            raise
        assert e.data == expected
        return len(expected)


@pytest.mark.parametrize("v", VECTORS, ids=[v["name"] for v in VECTORS])
def test_vector(v):
    stream = (corpus_dir() / (v["name"] + ".lzw")).read_bytes()
    expected = (corpus_dir() / (v["name"] + ".out")).read_bytes()
    kw = decode_args(v)
    narrow = "endalign" in v["name"]
    assert to_end_code(lambda: rivurov.decode(stream, **kw), expected, narrow) in (expected, len(expected))
    assert rivurov.decode(stream, len(expected), **kw) == expected
    out = bytearray(len(expected))
    assert rivurov.decode(memoryview(stream), len(expected), out=out, **kw) == len(expected) and out == expected
    out = bytearray(len(expected))
    assert to_end_code(lambda: rivurov.decode(stream, out=out, **kw), expected, narrow) == len(expected)
    assert out == expected
    d = rivurov.Decoder(size=len(expected), **kw)
    piece = 9973
    got = b"".join(d.decode(stream[i:i + piece]) for i in range(0, len(stream), piece)) + d.finish()
    assert got == expected
    if v["mode"] == 2:
        # Our own encoder ends the stream the same way at some table sizes.
        again = rivurov.encode(expected)
        assert to_end_code(lambda: rivurov.decode(again), expected, "edge-end" in v["name"]) in (expected, len(expected))
        assert rivurov.decode(again, len(expected)) == expected
