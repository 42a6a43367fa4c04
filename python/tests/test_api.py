"""decode() and encode(), the streaming objects, the buffers they take and
the errors they raise."""
import array
import random
import threading

import pytest

import rivurov

random.seed(7)
# A sample with runs, repeats and noise: long strings, a table that fills
# and clears, and every code width.
SAMPLE = b"".join(
    [bytes(random.randrange(256) for _ in range(20000)), b"\x07" * 30000, b"abcabcabd" * 3000,
     bytes(random.randrange(4) for _ in range(40000))]
)
STREAM = rivurov.encode(SAMPLE)


def test_version_comes_from_the_library():
    import re

    header = (__import__("conftest").REPO / "include" / "rivurov.h").read_text()
    parts = [re.search(rf"RIVUROV_VERSION_{p} (\d+)", header).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    assert rivurov.__version__ == ".".join(parts)


def test_known_stream():
    # "ABAB" in TIFF order: clear, A, B, <AB>, end code, 9 bits each, MSB first.
    codes = [256, 65, 66, 258, 257]
    bits = "".join(format(c, "09b") for c in codes)
    bits += "0" * (-len(bits) % 8)
    stream = int(bits, 2).to_bytes(len(bits) // 8, "big")
    assert rivurov.encode(b"ABAB") == stream
    assert rivurov.decode(stream) == b"ABAB"


@pytest.mark.parametrize(
    "make",
    [bytes, bytearray, memoryview, lambda b: memoryview(b"xx" + b + b"yy")[2:-2], lambda b: array.array("B", b)],
    ids=["bytes", "bytearray", "memoryview", "memoryview-slice", "array"],
)
def test_buffers_of_every_kind(make):
    assert rivurov.decode(make(STREAM)) == SAMPLE
    assert rivurov.encode(make(SAMPLE)) == STREAM
    assert rivurov.decode(make(STREAM), len(SAMPLE)) == SAMPLE
    out = bytearray(len(SAMPLE))
    assert rivurov.decode(make(STREAM), out=out) == len(SAMPLE)
    assert out == SAMPLE


def test_numpy_buffers():
    numpy = pytest.importorskip("numpy")
    a = numpy.frombuffer(SAMPLE, numpy.uint8).copy()
    assert rivurov.encode(a) == STREAM
    assert rivurov.encode(a.view(numpy.uint16)) == STREAM  # bytes, whatever the dtype
    out = numpy.zeros(len(SAMPLE) // 4, numpy.uint32)
    assert rivurov.decode(numpy.frombuffer(STREAM, numpy.uint8), len(SAMPLE), out=out) == len(SAMPLE)
    assert out.tobytes() == SAMPLE
    with pytest.raises((BufferError, ValueError)):
        rivurov.encode(a[::2])  # not contiguous
    with pytest.raises((BufferError, ValueError)):
        rivurov.decode(STREAM, out=numpy.zeros(len(SAMPLE) * 2, numpy.uint8)[::2])


def test_other_arguments_are_refused():
    with pytest.raises(TypeError):
        rivurov.decode("text")
    with pytest.raises(BufferError):
        rivurov.decode(STREAM, out=b"read-only")
    for kwargs in (dict(order="zip"), dict(predictor=4, row=1), dict(predictor=2), dict(bits=0),
                   dict(predictor=3, bits=8, row=4), dict(byteorder="middle"), dict(order="gif", predictor=2, row=1)):
        with pytest.raises(ValueError):
            rivurov.decode(STREAM, **kwargs)
    with pytest.raises(ValueError):
        rivurov.decode(STREAM, 10, out=bytearray(5))
    with pytest.raises(ValueError):
        rivurov.decode(STREAM, -1)
    with pytest.raises(ValueError):
        rivurov.decode(STREAM, 1 << 64)
    # A strip that claims more than memory holds: nothing of that size is
    # allocated, the stream gives what it holds.
    with pytest.raises(rivurov.ShortStreamError) as e:
        rivurov.decode(STREAM, 1 << 62)
    assert e.value.data == SAMPLE


def test_size_stops_there_and_out_is_filled_in_place():
    assert rivurov.decode(STREAM, 1000) == SAMPLE[:1000]
    assert rivurov.decode(STREAM, 0) == b""
    out = bytearray(b"\xee" * (len(SAMPLE) + 10))
    assert rivurov.decode(STREAM, 5000, out=out) == 5000
    assert out[:5000] == SAMPLE[:5000] and out[5000:] == b"\xee" * (len(out) - 5000)
    # Without a size, out takes the whole stream or it is too large.
    assert rivurov.decode(STREAM, out=out) == len(SAMPLE)
    with pytest.raises(rivurov.TooLargeError) as e:
        rivurov.decode(STREAM, out=bytearray(len(SAMPLE) - 1))
    assert e.value.data == SAMPLE[: len(SAMPLE) - 1]
    assert rivurov.decode(STREAM, out=bytearray(len(SAMPLE))) == len(SAMPLE)


def test_limit_without_a_size():
    assert rivurov.DEFAULT_MAX_SIZE == 1 << 30
    assert rivurov.decode(STREAM, max_size=len(SAMPLE)) == SAMPLE
    with pytest.raises(rivurov.TooLargeError) as e:
        rivurov.decode(STREAM, max_size=len(SAMPLE) - 1)
    assert e.value.kind == "too_large" and e.value.data == SAMPLE[: len(SAMPLE) - 1]
    # A small stream of runs that would expand a thousandfold.
    bomb = rivurov.encode(bytes(4 << 20))
    assert len(bomb) < 20000
    with pytest.raises(rivurov.TooLargeError):
        rivurov.decode(bomb, max_size=1 << 20)
    d = rivurov.Decoder(max_size=1 << 20)
    with pytest.raises(rivurov.TooLargeError):
        for i in range(0, len(bomb), 1000):
            d.decode(bomb[i:i + 1000])
        d.finish()


def damaged_stream():
    # The third code is 300, beyond the table (which holds 258 at that point).
    codes = [256, 65, 66, 300, 257]
    bits = "".join(format(c, "09b") for c in codes)
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big")


def test_errors_by_kind_with_offset_and_data():
    assert issubclass(rivurov.Error, ValueError)
    for cls in (rivurov.DamagedError, rivurov.TruncatedError, rivurov.ShortStreamError, rivurov.TooLargeError,
                rivurov.UsageError):
        assert issubclass(cls, rivurov.Error)
    with pytest.raises(rivurov.DamagedError) as e:
        rivurov.decode(damaged_stream())
    assert (e.value.kind, e.value.offset, e.value.data) == ("damaged", 4, b"AB")  # code 4 ends in byte 4
    assert "invalid code" in str(e.value)

    cut = STREAM[: len(STREAM) // 2]
    with pytest.raises(rivurov.TruncatedError) as e:
        rivurov.decode(cut)
    assert e.value.kind == "truncated" and e.value.offset == len(cut)
    assert 0 < len(e.value.data) < len(SAMPLE) and SAMPLE.startswith(e.value.data)
    with pytest.raises(rivurov.TruncatedError) as e:
        rivurov.decode(cut, len(SAMPLE))
    assert SAMPLE.startswith(e.value.data) and e.value.produced == len(e.value.data)

    with pytest.raises(rivurov.ShortStreamError) as e:
        rivurov.decode(STREAM, len(SAMPLE) + 1)
    assert e.value.data == SAMPLE and e.value.kind == "short_stream"
    out = bytearray(len(SAMPLE) + 1)
    with pytest.raises(rivurov.ShortStreamError) as e:
        rivurov.decode(STREAM, len(out), out=out)
    assert e.value.data == SAMPLE and out[: len(SAMPLE)] == SAMPLE

    with pytest.raises(rivurov.Error):
        rivurov.decode(b"")
    with pytest.raises(rivurov.DamagedError):
        rivurov.decode(b"\x00\x00\x00\x00")  # no clear code first


@pytest.mark.parametrize("piece", [1, 7, 4096, 32000, 40193, 1 << 20])
def test_streaming_decoder_in_pieces(piece):
    d = rivurov.Decoder()
    out = b"".join(d.decode(STREAM[i:i + piece]) for i in range(0, len(STREAM), piece))
    out += d.finish()
    assert out == SAMPLE and d.finished and d.total_out == len(SAMPLE) and d.total_in == len(STREAM)
    # The next stream on the same tables, with an expected size.
    d.reset(size=1234)
    assert d.decode(STREAM, last=True) == SAMPLE[:1234] and d.finished


def test_streaming_errors():
    d = rivurov.Decoder()
    with pytest.raises(rivurov.TruncatedError) as e:
        d.decode(STREAM[:5000])
        d.finish()
    assert SAMPLE.startswith(e.value.data)
    with pytest.raises(rivurov.UsageError):
        d.decode(STREAM)  # after a failure, until reset()
    d.reset()
    assert d.decode(STREAM, last=True) == SAMPLE
    with pytest.raises(rivurov.DamagedError) as e:
        rivurov.Decoder().decode(damaged_stream(), last=True)
    assert e.value.data == b"AB"


@pytest.mark.parametrize("piece", [1, 333, 65536, 1 << 20])
def test_streaming_encoder_in_pieces(piece):
    e = rivurov.Encoder()
    out = b"".join(e.encode(SAMPLE[i:i + piece]) for i in range(0, len(SAMPLE), piece)) + e.finish()
    assert out == STREAM and e.finished
    with pytest.raises(rivurov.UsageError):
        e.encode(b"more")
    e.reset()
    assert e.encode(b"ABAB") + e.finish() == rivurov.encode(b"ABAB")


def test_encode_into_out():
    out = bytearray(len(STREAM) + 5)
    assert rivurov.encode(SAMPLE, out=out) == len(STREAM) and out[: len(STREAM)] == STREAM
    with pytest.raises(ValueError):
        rivurov.encode(SAMPLE, out=bytearray(100))


# (keywords, data): every layout the predictor handling takes, round trip
# through one-shot and streaming calls, in pieces that split rows.
ROWS = bytes(random.randrange(256) for _ in range(7 * 24 * 8 * 3))
LAYOUTS = [
    (dict(predictor=2, bits=8, samples=3, row=24), ROWS),
    (dict(predictor=2, bits=8, samples=5, row=24), ROWS[: 24 * 5 * 7]),
    (dict(predictor=2, bits=16, samples=3, row=24, byteorder="big"), ROWS),
    (dict(predictor=2, bits=16, samples=1, row=24, byteorder="little"), ROWS),
    (dict(predictor=2, bits=32, samples=2, row=24), ROWS),
    (dict(predictor=2, bits=64, samples=1, row=24, byteorder=">"), ROWS),
    (dict(predictor=3, bits=16, samples=1, row=24, byteorder="<"), ROWS),
    (dict(predictor=3, bits=32, samples=3, row=24, byteorder="big"), ROWS),
    (dict(predictor=3, bits=64, samples=1, row=24), ROWS),
    (dict(order="gif", bits=8), ROWS),
    (dict(order="gif", bits=4, row=24), ROWS),
    (dict(order="gif", bits=1), ROWS),
]


@pytest.mark.parametrize("kw,data", LAYOUTS, ids=[str(sorted(k.items())) for k, _ in LAYOUTS])
def test_layouts_round_trip(kw, data):
    stream = rivurov.encode(data, **kw)
    assert rivurov.decode(stream, **kw) == data
    assert rivurov.decode(stream, len(data), **kw) == data
    enc = rivurov.Encoder(**kw)
    assert b"".join(enc.encode(data[i:i + 100]) for i in range(0, len(data), 100)) + enc.finish() == stream
    dec = rivurov.Decoder(**kw)
    out = b"".join(dec.decode(stream[i:i + 101]) for i in range(0, len(stream), 101)) + dec.finish()
    assert out == data
    if "predictor" in kw:
        # The pass alone, and the stream without it, agree with the fused call.
        plain = bytearray(rivurov.decode(stream))
        rivurov.undo_predictor(plain, **kw)
        assert plain == data
        keyed = bytearray(data)
        rivurov.apply_predictor(keyed, **kw)
        assert rivurov.encode(keyed) == stream


def test_predictor_differences_are_what_tiff_stores():
    # 16-bit big-endian samples 1000, 1003, 999 in a row: stored 1000, 3, -4.
    row = b"\x03\xe8\x03\xeb\x03\xe7"
    stored = bytearray(row)
    rivurov.apply_predictor(stored, 2, bits=16, row=3, byteorder="big")
    assert stored == b"\x03\xe8\x00\x03\xff\xfc"
    # Predictor 3 on float32 1.0 (3f800000) and 2.0 (40000000): byte planes
    # 3f 40 | 80 00 | 00 00 | 00 00, then differenced.
    f = bytearray(b"\x00\x00\x80\x3f\x00\x00\x00\x40")
    rivurov.apply_predictor(f, 3, bits=32, row=2, byteorder="little")
    assert f == bytes([0x3F, 0x01, 0x40, 0x80, 0x00, 0x00, 0x00, 0x00])
    with pytest.raises(rivurov.UsageError):
        rivurov.undo_predictor(bytearray(7), 3, bits=32, row=2)  # not whole rows


def test_threads_decode_side_by_side():
    streams = [rivurov.encode(SAMPLE[i:] + SAMPLE[:i]) for i in range(0, 80000, 10000)]
    results = [None] * (len(streams) * 4)

    def work(k):
        s = streams[k % len(streams)]
        results[k] = rivurov.decode(s) == SAMPLE[(k % len(streams)) * 10000:] + SAMPLE[:(k % len(streams)) * 10000]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results)


def test_one_streaming_object_is_kept_to_one_thread():
    d = rivurov.Decoder()
    errors = []
    outs = []
    barrier = threading.Barrier(4)

    def work():
        barrier.wait()
        for i in range(0, len(STREAM), 50000):
            try:
                outs.append((i, d.decode(STREAM[i:i + 50000])))
            except RuntimeError:
                errors.append(i)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Whatever interleaving happened, no call ran inside another: a call
    # either ran (one at a time) or was refused.
    assert len(outs) + len(errors) == 4 * len(range(0, len(STREAM), 50000))


def test_bad_input_gets_a_defined_answer():
    # Mutated and cut streams through every decoding entry point: each call
    # returns or raises rivurov.Error, nothing else (and, under the
    # sanitizers of tools/test.sh, touches nothing outside its buffers).
    rng = random.Random(1)
    tiff = rivurov.encode(SAMPLE[:20000])
    gif = rivurov.encode_gif_image(bytes(rng.randrange(16) for _ in range(20000)))
    calls = [
        lambda b: rivurov.decode(b),
        lambda b: rivurov.decode(b, 20000),
        lambda b: rivurov.decode(b, order="gif", bits=rng.randint(1, 8)),
        lambda b: rivurov.decode(b, order="gif", bits=rng.randint(2, 8), indices=True),
        lambda b: rivurov.decode(b, 20000, predictor=2, bits=16, row=50, byteorder="big"),
        lambda b: rivurov.decode(b, predictor=3, bits=32, row=25),
        lambda b: rivurov.decode(b, out=bytearray(rng.randrange(30000))),
        lambda b: rivurov.decode_gif_image(b),
        lambda b: rivurov.gif_unblock(b),
        lambda b: rivurov.Decoder(predictor=3, bits=32, row=7).decode(b, last=True),
        lambda b: rivurov.Decoder(order="gif", bits=4, row=33).decode(b, last=True),
    ]
    for i in range(400):
        b = bytearray(tiff if i % 2 else gif)
        for _ in range(rng.randint(1, 5)):
            b[rng.randrange(len(b))] = rng.randrange(256)
        b = bytes(b[: rng.randrange(1, len(b) + 1)])
        for call in calls:
            try:
                call(b)
            except rivurov.Error:
                pass


@pytest.mark.parametrize("kw", [{}, dict(order="gif", bits=8), dict(order="gif", bits=3), dict(order="gif", bits=2),
                                dict(order="gif", bits=6, indices=True)], ids=str)
def test_our_streams_decode_without_a_size_at_every_length(kw):
    # Streams that end at every table size, some with the end code one bit
    # narrower than the width rule says (their last code just before a
    # width growth): the input complete, each decodes to its bytes.
    rng = random.Random(5)
    top = 1 << (kw.get("bits", 8) if kw.get("order") == "gif" else 8)
    data = bytes(rng.randrange(min(top, 256)) for _ in range(6000))
    if kw.get("bits") == 2 and not kw.get("indices"):
        data = bytes(rng.randrange(256) for _ in range(6000))  # packed, four a byte
    for n in list(range(0, 700)) + list(range(700, 6000, 37)):
        assert rivurov.decode(rivurov.encode(data[:n], **kw), **kw) == data[:n], n


def test_argument_errors_name_the_argument():
    cases = [
        (lambda: rivurov.decode(), TypeError, "data"),
        (lambda: rivurov.decode(STREAM, 1, 2), TypeError, "positional"),
        (lambda: rivurov.decode(STREAM, colour=1), TypeError, "colour"),
        (lambda: rivurov.decode(STREAM, 1, size=2), TypeError, "size"),
        (lambda: rivurov.encode(SAMPLE, size=1), TypeError, "size"),
        (lambda: rivurov.decode(STREAM, bits="8"), TypeError, "bits"),
        (lambda: rivurov.decode(STREAM, order=1), TypeError, "order"),
    ]
    for call, error, word in cases:
        with pytest.raises(error, match=word):
            call()
    assert rivurov.decode(data=STREAM, size=10) == SAMPLE[:10]
