"""numpy arrays in and out: decode_array/encode_array with the predictors
at every width and byte order, checked against numpy's own arithmetic."""
import pytest

numpy = pytest.importorskip("numpy", reason="numpy is not installed for this Python")

import rivurov  # noqa: E402

rng = numpy.random.default_rng(5)


def horizontal_difference(a, samples):
    """TIFF Predictor 2 by numpy: differences along the row axis, stored in
    the dtype's byte order."""
    u = a.view(a.dtype.str.replace("i", "u"))
    n = u.astype(u.dtype.newbyteorder("="))
    d = n.copy()
    if samples > 1:
        d[..., 1:, :] = n[..., 1:, :] - n[..., :-1, :]
    else:
        d[..., 1:] = n[..., 1:] - n[..., :-1]
    return d.astype(u.dtype)


def float_byte_planes(a, samples):
    """TIFF Predictor 3 by numpy: each row's samples as big-endian byte
    planes (most significant first), then byte differences `samples` apart."""
    row = a.shape[-2] * samples if samples > 1 else a.shape[-1]
    rows = a.reshape(-1, row)
    size = rows.dtype.itemsize
    be = rows.astype(rows.dtype.newbyteorder(">"))
    planes = be.view(numpy.uint8).reshape(len(rows), row, size).transpose(0, 2, 1).reshape(len(rows), row * size)
    out = planes.copy()
    out[:, samples:] = planes[:, samples:] - planes[:, :-samples]
    return out


INT_CASES = [("u1", 1), ("u1", 3), ("u1", 4), ("<u2", 1), (">u2", 3), ("<i2", 1), ("<u4", 2), (">u4", 1),
             ("<u8", 1), (">i8", 3)]


@pytest.mark.parametrize("dtype,samples", INT_CASES)
def test_predictor_2(dtype, samples):
    dtype = numpy.dtype(dtype)
    shape = (9, 31, samples) if samples > 1 else (9, 31)
    info = numpy.iinfo(dtype)
    a = rng.integers(info.min, info.max, size=shape, dtype=dtype.newbyteorder("=")).astype(dtype)
    a[:, : shape[1] // 2] //= 64  # smooth parts too
    stream = rivurov.encode_array(a, predictor=2, samples=samples)
    # The stream holds the differences numpy computes, in the dtype's order.
    assert rivurov.decode(stream) == horizontal_difference(a, samples).tobytes()
    back = rivurov.decode_array(stream, shape, dtype, predictor=2, samples=samples)
    assert back.dtype == dtype and numpy.array_equal(back, a)
    out = numpy.empty_like(a)
    assert rivurov.decode_array(stream, shape, dtype, predictor=2, samples=samples, out=out) is out
    assert numpy.array_equal(out, a)


@pytest.mark.parametrize("dtype,samples", [("<f2", 1), (">f2", 2), ("<f4", 1), (">f4", 3), ("<f8", 1), (">f8", 1)])
def test_predictor_3(dtype, samples):
    dtype = numpy.dtype(dtype)
    shape = (7, 23, samples) if samples > 1 else (7, 23)
    a = (rng.standard_normal(shape) * 100).astype(dtype)
    stream = rivurov.encode_array(a, predictor=3, samples=samples)
    assert rivurov.decode(stream) == float_byte_planes(a, samples).tobytes()
    back = rivurov.decode_array(stream, shape, dtype, predictor=3, samples=samples)
    assert back.dtype == dtype and numpy.array_equal(back, a)


def test_plain_arrays_and_shapes():
    a = rng.integers(0, 255, size=(5, 6, 7), dtype=numpy.uint8)
    stream = rivurov.encode_array(a)
    assert stream == rivurov.encode(a.tobytes())
    assert numpy.array_equal(rivurov.decode_array(stream, a.shape), a)
    assert numpy.array_equal(rivurov.decode_array(stream, a.size, numpy.uint8), a.ravel())
    t = a.transpose(2, 0, 1)  # not contiguous: encode_array takes a copy
    assert numpy.array_equal(rivurov.decode_array(rivurov.encode_array(t), t.shape), t)
    with pytest.raises(ValueError):
        rivurov.decode_array(stream, (5, 6, 7), "u1", samples=3)  # last axis is not the samples
    with pytest.raises(ValueError):
        rivurov.decode_array(stream, a.shape, "c8")
    with pytest.raises(ValueError):
        rivurov.decode_array(stream, a.shape, out=numpy.empty((5, 6, 8), numpy.uint8))
    with pytest.raises(rivurov.ShortStreamError):
        rivurov.decode_array(stream, (5, 6, 8))
