"""rivurov: fast LZW for TIFF and GIF image data.

    import rivurov
    strip = rivurov.encode(pixels, predictor=2, bits=8, samples=3, row=640)
    pixels = rivurov.decode(strip, 640 * 3 * 16, predictor=2, samples=3, row=640)
    image = rivurov.decode_array(strip, (16, 640, 3), "uint8", predictor=2, samples=3)

decode() and encode() take any contiguous buffer (bytes, bytearray,
memoryview, numpy arrays) and return bytes, or write into a buffer given as
out=. decode_array() and encode_array() work on numpy arrays, the shape and
dtype giving the rows and the samples' width and byte order. Decoder and
Encoder take a stream in pieces. GIF images: decode_gif_image() and
encode_gif_image() between an image's data (code size byte, sub-blocks)
and its palette indices; gif_block() and gif_unblock() for the framing.
Old-style TIFF LZW strips are recognised and read. Failures raise rivurov.Error (a ValueError):
DamagedError, TruncatedError, ShortStreamError, TooLargeError, UsageError,
each with .offset and .data (the bytes decoded before the fault).

The work runs with the GIL released, so threads decoding separate streams
run side by side. rivurov.tifffile.register() plugs the codec into tifffile;
rivurov.numcodecs.LZW is a numcodecs codec for zarr.
"""
from __future__ import annotations

from typing import Any

try:
    from ._rivurov import (
        DEFAULT_MAX_SIZE,
        DamagedError,
        Decoder,
        Encoder,
        Error,
        GifImageDecoder,
        ShortStreamError,
        TooLargeError,
        TruncatedError,
        UsageError,
        __version__,
        apply_predictor,
        decode,
        decode_gif_image,
        encode,
        encode_gif_image,
        gif_block,
        gif_code_size_for,
        gif_unblock,
        undo_predictor,
    )

except ImportError as e:  # pragma: no cover
    if "_rivurov" not in str(e):
        raise
    raise ImportError(
        "rivurov: the extension module rivurov._rivurov is missing here "
        f"({__path__[0]}): this is the source directory, not an installed package. Install it "
        "(pip install --no-build-isolation ./python) and run from outside python/."
    ) from e

__all__ = [
    "DEFAULT_MAX_SIZE",
    "DamagedError",
    "Decoder",
    "Encoder",
    "Error",
    "GifImageDecoder",
    "ShortStreamError",
    "TooLargeError",
    "TruncatedError",
    "UsageError",
    "__version__",
    "apply_predictor",
    "decode",
    "decode_array",
    "decode_gif_image",
    "encode",
    "encode_array",
    "encode_gif_image",
    "gif_block",
    "gif_code_size_for",
    "gif_unblock",
    "undo_predictor",
]

_BYTEORDER = {"<": "little", ">": "big", "=": "native", "|": "native"}


def _array_layout(shape: Any, dtype: Any, samples: int) -> tuple[Any, tuple[int, ...], dict[str, Any]]:
    import numpy

    dtype = numpy.dtype(dtype)
    if dtype.kind not in "uifb" or dtype.itemsize not in (1, 2, 4, 8):
        raise ValueError(f"rivurov: arrays of 8-, 16-, 32- or 64-bit integers or floats, not {dtype}")
    shape = tuple(int(n) for n in (shape if isinstance(shape, (tuple, list)) else (shape,)))
    if not shape:
        raise ValueError("rivurov: the shape needs at least one axis")
    if samples > 1:
        if len(shape) < 2 or shape[-1] != samples:
            raise ValueError(f"rivurov: with samples={samples} the last axis holds the samples (shape {shape})")
        row = shape[-2]
    else:
        row = shape[-1]
    layout = dict(bits=dtype.itemsize * 8, samples=samples, row=row, byteorder=_BYTEORDER[dtype.byteorder])
    return dtype, shape, layout


def decode_array(
    data: Any,
    shape: Any,
    dtype: Any = "uint8",
    *,
    predictor: int = 1,
    samples: int = 1,
    out: Any = None,
) -> Any:
    """Decode a TIFF-order stream into a numpy array of `shape` and `dtype`.

    The rows are the last axis (with samples > 1: the last two, samples last),
    so a strip is (rows, width) or (rows, width, samples). predictor 2
    (horizontal differencing, integer dtypes) or 3 (floating point, float16,
    float32, float64) is undone in the dtype's byte order. The stream must
    give exactly the array's bytes (ShortStreamError, TruncatedError
    otherwise). out: an array of that shape and dtype (C-contiguous) to fill.
    """
    import numpy

    dtype, shape, layout = _array_layout(shape, dtype, samples)
    if out is None:
        out = numpy.empty(shape, dtype)
    elif out.shape != shape or out.dtype != dtype or not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError(f"rivurov: out must be a writable C-contiguous {dtype} array of shape {shape}")
    decode(data, out.nbytes, predictor=predictor, out=out, **layout)
    return out


def encode_array(array: Any, *, predictor: int = 1, samples: int = 1) -> bytes:
    """Encode a numpy array into a TIFF-order stream.

    The rows are the last axis (with samples > 1: the last two, samples
    last); predictor 2 or 3 is applied to a copy in the dtype's byte order.
    """
    import numpy

    array = numpy.ascontiguousarray(array)
    _, _, layout = _array_layout(array.shape, array.dtype, samples)
    return encode(array, predictor=predictor, **layout)
