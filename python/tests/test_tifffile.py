"""tifffile through rivurov: LZW TIFFs that libtiff (tiffcp) and Pillow
write, read by tifffile, give the pixels they were written from and the
pixels Pillow reads; files tifffile writes through rivurov are read back
exactly by Pillow and by libtiff."""
import struct
import subprocess

import pytest

numpy = pytest.importorskip("numpy", reason="numpy is not installed for this Python")
tifffile = pytest.importorskip("tifffile", reason="tifffile is not installed for this Python")

import rivurov  # noqa: E402
import rivurov.tifffile  # noqa: E402
from conftest import need_tool  # noqa: E402

rng = numpy.random.default_rng(11)


@pytest.fixture(autouse=True, scope="module")
def registered():
    rivurov.tifffile.register()
    yield
    rivurov.tifffile.unregister()


def picture(shape, dtype):
    """Smooth gradients with noise, so that predictors have work to do."""
    dtype = numpy.dtype(dtype)
    h, w = shape[:2]
    y, x = numpy.mgrid[0:h, 0:w]
    base = (x * 3 + y * 5).astype(numpy.float64)
    if len(shape) == 3:
        base = numpy.stack([base * (k + 1) for k in range(shape[2])], axis=-1)
    base = base + rng.integers(0, 4, size=base.shape)
    if dtype.kind == "f":
        return (base / 7.0 - 20).astype(dtype)
    return (base * (numpy.iinfo(dtype).max / max(1.0, base.max()))).astype(dtype)


def pillow_pixels(path, page=0):
    Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed for this Python")
    with Image.open(path) as im:
        im.seek(page)
        return numpy.array(im)


# (name, array, tiffcp options, Pillow reads it exactly). Not here: big-endian
# files with Predictor 3, whose byte planes libtiff (on a little-endian
# machine) writes least significant first, which its own reader does not
# read back (tiffcp -c none of them gives other numbers).
LIBTIFF_CASES = [
    ("grey8", picture((37, 53), "u1"), ["-c", "lzw", "-r", "8"], True),
    ("rgb8-predictor2", picture((37, 53, 3), "u1"), ["-c", "lzw:2", "-r", "5"], True),
    ("grey16-predictor2-big-endian", picture((37, 53), "u2"), ["-B", "-c", "lzw:2", "-r", "9"], True),
    ("grey16-predictor2-little-endian", picture((37, 53), "u2"), ["-L", "-c", "lzw:2"], True),
    ("rgb16-predictor2", picture((37, 53, 3), "u2"), ["-c", "lzw:2", "-r", "6"], False),
    ("float32-predictor3", picture((37, 53), "f4"), ["-c", "lzw:3", "-r", "7"], True),
    ("rgb8-tiles", picture((37, 53, 3), "u1"), ["-t", "-w", "16", "-l", "16", "-c", "lzw"], True),
    ("grey16-tiles-predictor2", picture((37, 53), "u2"), ["-t", "-w", "32", "-l", "16", "-c", "lzw:2"], True),
    ("rgb8-planar-predictor2", picture((37, 53, 3), "u1"), ["-p", "separate", "-c", "lzw:2", "-r", "4"], True),
]


@pytest.mark.parametrize("name,image,options,pillow", LIBTIFF_CASES, ids=[c[0] for c in LIBTIFF_CASES])
def test_files_libtiff_writes(tmp_path, name, image, options, pillow):
    tiffcp = need_tool("tiffcp")
    plain, lzw = tmp_path / "plain.tif", tmp_path / "lzw.tif"
    tifffile.imwrite(plain, image, photometric="rgb" if image.ndim == 3 else "minisblack", metadata=None)
    subprocess.run([tiffcp, *options, str(plain), str(lzw)], check=True)
    with tifffile.TiffFile(lzw) as t:
        assert t.pages[0].compression == 5
        got = t.asarray()
        if t.pages[0].planarconfig == 2:
            got = numpy.moveaxis(got, 0, -1)  # tifffile gives the planes first
    assert got.dtype == image.dtype and numpy.array_equal(got, image)
    if pillow:
        assert numpy.array_equal(pillow_pixels(lzw).astype(image.dtype), got)


def test_several_pages(tmp_path):
    tiffcp = need_tool("tiffcp")
    pages = [picture((20, 30), "u1") + k for k in range(3)]
    plain, lzw = tmp_path / "plain.tif", tmp_path / "lzw.tif"
    with tifffile.TiffWriter(plain) as w:
        for p in pages:
            w.write(p, photometric="minisblack", contiguous=False)
    subprocess.run([tiffcp, "-c", "lzw:2", str(plain), str(lzw)], check=True)
    with tifffile.TiffFile(lzw) as t:
        assert len(t.pages) == 3
        for k, page in enumerate(t.pages):
            assert page.compression == 5 and numpy.array_equal(page.asarray(), pages[k])
            assert numpy.array_equal(pillow_pixels(lzw, k), pages[k])


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_files_pillow_writes(tmp_path, mode):
    Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed for this Python")
    image = picture((45, 67, 3) if mode == "RGB" else (45, 67), "u1")
    path = tmp_path / "pillow.tif"
    Image.fromarray(image, mode).save(path, compression="tiff_lzw")
    assert numpy.array_equal(tifffile.imread(path), image)


def old_style_tiff(image, rows_per_strip):
    """A grey TIFF whose strips are old-style LZW (codes least significant
    bit first, widths growing at the power of two: what GIF order codes),
    written field by field."""
    h, w = image.shape
    strips = [rivurov.encode(image[r:r + rows_per_strip].tobytes(), order="gif", bits=8)
              for r in range(0, h, rows_per_strip)]
    n = len(strips)
    entries = 9
    ifd_size = 2 + entries * 12 + 4
    arrays = 8 + ifd_size
    offsets_at, counts_at = arrays, arrays + 4 * n
    data_at = counts_at + 4 * n
    offsets, pos = [], data_at
    for s in strips:
        offsets.append(pos)
        pos += len(s)
    tags = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 8), (259, 3, 1, 5), (262, 3, 1, 1),
            (273, 4, n, offsets_at if n > 1 else offsets[0]), (277, 3, 1, 1), (278, 3, 1, rows_per_strip),
            (279, 4, n, counts_at if n > 1 else len(strips[0]))]
    out = bytearray(b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", entries))
    for tag, typ, count, value in tags:
        packed = struct.pack("<HI", value, 0)[:4] if typ == 3 and count == 1 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, typ, count) + packed
    out += struct.pack("<I", 0)
    out += struct.pack(f"<{n}I", *offsets) + struct.pack(f"<{n}I", *(len(s) for s in strips))
    for s in strips:
        out += s
    return bytes(out), strips


def test_old_style_strips(tmp_path):
    image = picture((60, 301), "u1")
    data, strips = old_style_tiff(image, 25)
    assert all(s[0] == 0 and s[1] & 1 for s in strips)
    path = tmp_path / "old.tif"
    path.write_bytes(data)
    assert numpy.array_equal(tifffile.imread(path), image)
    # libtiff reads them through its own old-style decoder.
    assert numpy.array_equal(pillow_pixels(path), image)


# (name, array, tifffile.imwrite keywords, Pillow reads it exactly).
# Pillow reads big-endian floats with Predictor 3 the way libtiff writes
# them (see above), not as the byte planes are defined (most significant
# first, which libtiff's decoder reads: tiffcp -c none agrees).
WRITE_CASES = [
    ("grey8", picture((41, 59), "u1"), dict(rowsperstrip=8), True),
    ("rgb8-predictor2", picture((41, 59, 3), "u1"), dict(predictor=True, rowsperstrip=16), True),
    ("grey16-predictor2", picture((41, 59), "u2"), dict(predictor=True), True),
    ("grey16-big-endian-predictor2", picture((41, 59), "u2"), dict(predictor=True, byteorder=">"), True),
    ("float32-predictor3", picture((41, 59), "f4"), dict(predictor=True, rowsperstrip=5), True),
    ("float32-big-endian-predictor3", picture((41, 59), "f4"), dict(predictor=True, byteorder=">"), False),
    ("rgb8-tiles", picture((41, 59, 3), "u1"), dict(tile=(16, 32)), True),
    ("rgb8-planar", numpy.moveaxis(picture((41, 59, 3), "u1"), -1, 0),
     dict(planarconfig="separate", predictor=True), False),
]


@pytest.mark.parametrize("name,image,kwargs,pillow", WRITE_CASES, ids=[c[0] for c in WRITE_CASES])
def test_files_written_through_rivurov(tmp_path, name, image, kwargs, pillow):
    tiffcp = need_tool("tiffcp")
    path, plain = tmp_path / "rivurov.tif", tmp_path / "plain.tif"
    photometric = "rgb" if image.ndim == 3 else "minisblack"
    tifffile.imwrite(path, image, compression="lzw", photometric=photometric, **kwargs)
    with tifffile.TiffFile(path) as t:
        assert t.pages[0].compression == 5
        assert numpy.array_equal(t.asarray(), image)
    # libtiff decodes them: tiffcp writes them out uncompressed, which
    # tifffile reads without any codec.
    subprocess.run([tiffcp, "-c", "none", str(path), str(plain)], check=True)
    with tifffile.TiffFile(plain) as t:
        assert t.pages[0].compression == 1 and t.pages[0].predictor == 1
        assert numpy.array_equal(t.asarray(), image)
    if pillow:
        assert numpy.array_equal(pillow_pixels(path).astype(image.dtype), image)
    elif kwargs.get("planarconfig") == "separate":
        assert numpy.array_equal(pillow_pixels(path), numpy.moveaxis(image, 0, -1))


def test_threads_read_a_many_strip_file(tmp_path):
    image = picture((512, 300), "u2")
    path = tmp_path / "many.tif"
    tifffile.imwrite(path, image, compression="lzw", predictor=True, rowsperstrip=4)
    assert numpy.array_equal(tifffile.imread(path, maxworkers=1), image)
    assert numpy.array_equal(tifffile.imread(path, maxworkers=6), image)


def test_damaged_and_short_strips(tmp_path):
    image = picture((16, 40), "u1")
    path = tmp_path / "one.tif"
    tifffile.imwrite(path, image, compression="lzw", rowsperstrip=16)
    with tifffile.TiffFile(path) as t:
        page = t.pages[0]
        offset, count = page.dataoffsets[0], page.databytecounts[0]
    raw = bytearray(path.read_bytes())
    strip = bytes(raw[offset:offset + count])
    # A strip cut short gives what it holds (as libtiff reads it).
    part = bytes(rivurov.tifffile.lzw_decode(strip[: count // 2], out=image.size))
    assert 0 < len(part) < image.size and image.tobytes().startswith(part)
    # A damaged strip is an error.
    bad = strip[:4] + b"\xff" * 8 + strip[12:]
    with pytest.raises(rivurov.DamagedError):
        rivurov.tifffile.lzw_decode(bad, out=image.size)


def test_unregister_gives_tifffile_back_its_own_tables(tmp_path):
    try:
        import imagecodecs  # noqa: F401

        pytest.skip("imagecodecs is installed: tifffile reads LZW without rivurov")
    except ImportError:
        pass
    path = tmp_path / "lzw.tif"
    tifffile.imwrite(path, picture((8, 8), "u1"), compression="lzw")
    rivurov.tifffile.unregister()
    try:
        with pytest.raises(ValueError, match="imagecodecs"):
            tifffile.imread(path)
    finally:
        rivurov.tifffile.register()
    assert tifffile.imread(path).shape == (8, 8)
