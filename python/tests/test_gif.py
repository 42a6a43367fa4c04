"""GIF order: palette indices at every code size, the sub-block framing,
whole images against Pillow's GIF reading and writing; and old-style TIFF
strips (GIF order at 8 bits) recognised in TIFF order."""
import io
import random
import struct

import pytest

import rivurov

random.seed(3)


def indices(code_size, n=5000):
    top = (1 << code_size) - 1
    # Runs and noise, so that strings grow long and the table fills.
    out = bytearray()
    while len(out) < n:
        v = random.randint(0, top)
        out += bytes([v]) * random.choice((1, 1, 2, 7, 40))
    return bytes(out[:n])


def pack(values, bits):
    """Indices packed several to a byte, first in the most significant bits."""
    per = 8 // bits
    out = bytearray()
    for i in range(0, len(values), per):
        b = 0
        for j, v in enumerate(values[i:i + per]):
            b |= v << (8 - bits * (j + 1))
        out.append(b)
    return bytes(out)


@pytest.mark.parametrize("code_size", range(2, 9))
def test_indices_at_every_code_size(code_size):
    px = indices(code_size)
    stream = rivurov.encode(px, order="gif", bits=code_size, indices=True)
    assert rivurov.decode(stream, order="gif", bits=code_size, indices=True) == px
    assert rivurov.decode(stream, len(px), order="gif", bits=code_size, indices=True) == px
    d = rivurov.Decoder(order="gif", bits=code_size, indices=True)
    assert b"".join(d.decode(stream[i:i + 37]) for i in range(0, len(stream), 37)) + d.finish() == px
    # The same symbols through the layouts of the C interface give the same
    # stream: packed at 2 and 4 bits, a byte each at the others.
    if code_size in (2, 4):
        assert rivurov.encode(pack(px, code_size), order="gif", bits=code_size) == stream
        assert rivurov.decode(stream, order="gif", bits=code_size) == pack(px, code_size)
    else:
        assert rivurov.encode(px, order="gif", bits=code_size) == stream
    assert rivurov.gif_code_size_for(px) == max(2, max(px).bit_length())


def test_an_index_beyond_the_code_size_is_refused():
    with pytest.raises(rivurov.UsageError) as e:
        rivurov.encode(b"\x01\x02\x03\x09\x01", order="gif", bits=3, indices=True)
    assert e.value.offset == 3
    with pytest.raises(rivurov.UsageError):
        rivurov.encode_gif_image(b"\x00\x05", 2)


@pytest.mark.parametrize("n", [0, 1, 254, 255, 256, 510, 1000])
def test_sub_blocks(n):
    stream = bytes(random.randrange(256) for _ in range(n))
    framed = rivurov.gif_block(stream)
    lengths, i = [], 0
    while framed[i]:
        lengths.append(framed[i])
        i += framed[i] + 1
    assert i == len(framed) - 1 and all(k == 255 for k in lengths[:-1]) and sum(lengths) == n
    assert rivurov.gif_unblock(framed + b";rest") == (stream, len(framed))
    if n:
        with pytest.raises(rivurov.TruncatedError) as e:
            rivurov.gif_unblock(framed[:-1])
        assert e.value.data == stream


def gif_images(data):
    """(width, height, code size offset) of each image in a GIF file, by its
    blocks: header, screen descriptor, colour tables, extensions, images."""
    assert data[:6] in (b"GIF87a", b"GIF89a")
    flags = data[10]
    p = 13 + (3 << ((flags & 7) + 1) if flags & 0x80 else 0)
    images = []
    while data[p] != 0x3B:
        if data[p] == 0x21:  # extension: label, sub-blocks
            p += 2
            while data[p]:
                p += data[p] + 1
            p += 1
        else:
            assert data[p] == 0x2C
            w, h, f = struct.unpack("<HHB", data[p + 5:p + 10])
            p += 10 + (3 << ((f & 7) + 1) if f & 0x80 else 0)
            images.append((w, h, p))
            _, used = rivurov.decode_gif_image(data[p:], w * h)
            p += used
    return images


def gif_file(w, h, colours, data):
    """A GIF89a file of one image whose data (code size byte, sub-blocks,
    terminator) is `data`, with a global table of `colours` entries (not
    grey, which Pillow would read as levels rather than indices)."""
    bits = max(1, (colours - 1).bit_length())
    table = b"".join(bytes([k, 255 - k, (k * 7) & 255]) for k in range(1 << bits))
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80 | (bits - 1), 0, 0) + table +
            b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + data + b"\x3b")


@pytest.mark.parametrize("colours", [2, 4, 16, 100, 256])
def test_images_against_pillow(colours):
    numpy = pytest.importorskip("numpy", reason="numpy is not installed for this Python")
    Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed for this Python")
    w, h = 97, 61
    px = (numpy.frombuffer(indices(max(1, (colours - 1).bit_length()), w * h), numpy.uint8) % colours).astype(numpy.uint8)
    # Pillow writes, rivurov reads.
    im = Image.fromarray(px.reshape(h, w), "P")
    im.putpalette(bytes(v for k in range(colours) for v in (k, 255 - k, k // 2)))
    buf = io.BytesIO()
    im.save(buf, "GIF", optimize=False, interlace=False)
    data = buf.getvalue()
    [(gw, gh, p)] = gif_images(data)
    got, used = rivurov.decode_gif_image(data[p:], gw * gh)
    with Image.open(io.BytesIO(data)) as pillow:  # (Pillow may renumber the palette)
        assert got == numpy.array(pillow).tobytes() and data[p + used] == 0x3B
    assert rivurov.decode_gif_image(data[p:])[0] == got  # to the end code
    # rivurov writes, Pillow reads.
    ours = gif_file(w, h, colours, rivurov.encode_gif_image(px.tobytes()))
    with Image.open(io.BytesIO(ours)) as back:
        assert back.mode == "P" and numpy.array_equal(numpy.array(back), px.reshape(h, w))


@pytest.mark.parametrize("piece", [1, 100, 256, 100000])
def test_image_data_in_pieces(piece):
    px = indices(5, 20000)
    data = rivurov.encode_gif_image(px) + b"\x2c next image"
    for pixels in (None, len(px)):
        g = rivurov.GifImageDecoder(pixels)
        got, at = b"", 0
        while not g.finished:
            got += g.decode(data[at:at + piece])
            at += piece
        assert got == px and g.code_size == 5
        assert g.unused_data + data[at:] == b"\x2c next image"


def test_image_data_errors():
    px = indices(4, 3000)
    data = rivurov.encode_gif_image(px)
    with pytest.raises(rivurov.DamagedError):
        rivurov.decode_gif_image(b"\x0c" + data[1:])  # code size 12
    with pytest.raises(rivurov.TruncatedError) as e:
        rivurov.decode_gif_image(data[: len(data) // 2])
    # The indices decoded before the cut are kept.
    assert 0 < len(e.value.data) < 3000 and px.startswith(e.value.data)
    with pytest.raises(rivurov.TooLargeError):
        rivurov.decode_gif_image(data, max_size=100)


def test_old_style_tiff_strips():
    data = bytes(random.randrange(64) for _ in range(30000))
    old = rivurov.encode(data, order="gif", bits=8)  # what early TIFF writers wrote
    assert old[0] == 0 and old[1] & 1
    assert rivurov.decode(old) == data
    assert rivurov.decode(old, len(data)) == data
    assert rivurov.decode(old, tiff_lzw="old_style") == data
    with pytest.raises(rivurov.DamagedError):
        rivurov.decode(old, tiff_lzw="standard")
    d = rivurov.Decoder()
    assert d.decode(old, last=True) == data and d.old_style
    d.reset()
    assert d.decode(rivurov.encode(data), last=True) == data and not d.old_style
    # With Predictor 2 at 8 bits, as libtiff reads such strips.
    rows = bytearray(data)
    rivurov.apply_predictor(rows, 2, bits=8, samples=3, row=100)
    old = rivurov.encode(bytes(rows), order="gif", bits=8)
    assert rivurov.decode(old, predictor=2, samples=3, row=100) == data


@pytest.mark.parametrize("code_size", [2, 4])
def test_streams_of_known_and_unknown_size_in_turn(code_size):
    # Packed indices at 2 and 4 bits, large enough to be unpacked from the
    # packed decoder when the size is known: each call alike whatever the
    # one before it was, one-shot and streaming.
    px = indices(code_size, 20001)
    stream = rivurov.encode(px, order="gif", bits=code_size, indices=True)
    kw = dict(order="gif", bits=code_size, indices=True)
    for _ in range(2):
        assert rivurov.decode(stream, len(px), **kw) == px
        assert rivurov.decode(stream, **kw) == px
        out = bytearray(len(px))
        assert rivurov.decode(stream, out=out, **kw) == len(px) and out == px
    d = rivurov.Decoder(size=len(px), **kw)
    assert d.decode(stream, last=True) == px
    d.reset()
    assert d.decode(stream, last=True) == px
    d.reset(size=len(px))
    assert d.decode(stream, last=True) == px
