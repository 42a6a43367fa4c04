"""LZW in tifffile through rivurov.

    import rivurov.tifffile
    rivurov.tifffile.register()
    image = tifffile.imread("scan.tif")                  # LZW strips and tiles
    tifffile.imwrite("out.tif", image, compression="lzw", predictor=True)

tifffile looks its codecs up by TIFF compression and predictor value, in
the tables TIFF.DECOMPRESSORS, TIFF.COMPRESSORS, TIFF.UNPREDICTORS and
TIFF.PREDICTORS, filled on first use from the imagecodecs package (or, where
that is not installed, from tifffile's own small fallback, which has no
LZW). register() puts rivurov's functions into those tables: LZW (5) both
ways, and Predictor 2 (horizontal differencing) and 3 (floating point) both
ways, all running without the GIL so that tifffile's worker threads decode
segments side by side. Files opened before register() keep the decoders
they chose.

LZW strips that end without their end code, or give fewer bytes than the
strip holds, are read as far as they go (as libtiff does); a damaged stream
raises rivurov.DamagedError. Old-style LZW strips (the bit order of early
TIFF writers, recognised by their first bytes) are read too.
"""
from __future__ import annotations

from typing import Any

from . import _rivurov

__all__ = ["register", "unregister", "lzw_decode", "lzw_encode", "delta_decode", "delta_encode",
           "floatpred_decode", "floatpred_encode"]


def _decode_strip(data: Any, size: int | None) -> Any:
    # (Old-style strips are recognised by the decoder.)
    if size is None:
        try:
            return _rivurov.decode(data)
        except (_rivurov.ShortStreamError, _rivurov.TruncatedError) as e:
            return e.data
    # Into a writable array, so that tifffile's predictor step (which
    # passes the strip as its own output) works in place.
    import numpy

    out = numpy.empty(size, numpy.uint8)
    try:
        _rivurov.decode(data, size, out=out)
        return out
    except (_rivurov.ShortStreamError, _rivurov.TruncatedError) as e:
        return out[: e.produced]


def lzw_decode(data: Any, /, *, out: Any = None, **kwargs: Any) -> Any:
    """Decode one LZW strip or tile (tifffile's calling convention).

    out: None (decode to the end code), an int (the strip's size: stop there)
    or a writable buffer to fill (returned).
    """
    if out is None or isinstance(out, int):
        return _decode_strip(data, out)
    try:
        _rivurov.decode(data, memoryview(out).nbytes, out=out)
    except (_rivurov.ShortStreamError, _rivurov.TruncatedError):
        pass  # what the strip holds is in out
    return out


def lzw_encode(data: Any, /, level: Any = None, *, out: Any = None, **kwargs: Any) -> bytes:
    """Encode one strip or tile (bytes or a numpy array) into an LZW stream."""
    flags = getattr(data, "flags", None)
    if flags is not None and not flags.c_contiguous:
        import numpy

        data = numpy.ascontiguousarray(data)
    return _rivurov.encode(data)


def _rows(data: Any, axis: int) -> tuple[Any, dict[str, Any]]:
    """The array, and the layout of its rows: along `axis`, the axes after
    it being the samples of a pixel."""
    import numpy

    a = numpy.asarray(data)
    if a.ndim == 0:
        raise ValueError("rivurov: predictors need an array of rows")
    axis = axis % a.ndim
    samples = 1
    for n in a.shape[axis + 1:]:
        samples *= int(n)
    order = {"<": "little", ">": "big"}.get(a.dtype.byteorder, "native")
    return a, dict(bits=a.dtype.itemsize * 8, samples=samples, row=int(a.shape[axis]), byteorder=order)


def _pass(data: Any, axis: int, dist: int, out: Any, predictor: int, undo: bool) -> Any:
    import numpy

    if dist != 1:
        raise NotImplementedError(f"rivurov: predictor distance {dist}")
    a, layout = _rows(data, axis)
    if out is not None and not getattr(getattr(out, "flags", None), "writeable", False):
        out = None  # tifffile passes its read-only input as out: a copy then
    if a.size == 0:
        return a if out is None else out
    if out is not None and out is a and a.flags.c_contiguous and a.flags.writeable:
        target = a
    else:
        target = numpy.array(a, order="C", copy=True)
    if layout["row"] == 0 or layout["samples"] == 0:
        return target
    (_rivurov.undo_predictor if undo else _rivurov.apply_predictor)(target, predictor, **layout)
    if out is not None and out is not target:
        out[...] = target
        return out
    return target


def delta_decode(data: Any, /, axis: int = -1, dist: int = 1, *, out: Any = None) -> Any:
    """Undo TIFF Predictor 2 along `axis` (in the array's byte order)."""
    return _pass(data, axis, dist, out, 2, True)


def delta_encode(data: Any, /, axis: int = -1, dist: int = 1, *, out: Any = None) -> Any:
    """Apply TIFF Predictor 2 along `axis` to a copy (or into out)."""
    return _pass(data, axis, dist, out, 2, False)


def floatpred_decode(data: Any, /, axis: int = -1, dist: int = 1, *, out: Any = None) -> Any:
    """Undo TIFF Predictor 3: the array holds the strip's bytes as they
    were stored; the samples come out in the array's byte order."""
    return _pass(data, axis, dist, out, 3, True)


def floatpred_encode(data: Any, /, axis: int = -1, dist: int = 1, *, out: Any = None) -> Any:
    """Apply TIFF Predictor 3 to a copy: the samples (in the array's byte
    order) become the byte planes a TIFF strip stores."""
    return _pass(data, axis, dist, out, 3, False)


def _tables(tifffile_module: Any) -> list[tuple[Any, dict[int, Any], dict[str, Any]]]:
    T = tifffile_module.TIFF
    return [
        (T.DECOMPRESSORS, {5: lzw_decode}, {"lzw_decode": lzw_decode}),
        (T.COMPRESSORS, {5: lzw_encode}, {"lzw_encode": lzw_encode}),
        (T.UNPREDICTORS, {2: delta_decode, 3: floatpred_decode},
         {"delta_decode": delta_decode, "floatpred_decode": floatpred_decode}),
        (T.PREDICTORS, {2: delta_encode, 3: floatpred_encode},
         {"delta_encode": delta_encode, "floatpred_encode": floatpred_encode}),
    ]


def register(*, predictors: bool = True) -> None:
    """Make tifffile encode and decode LZW (and, with predictors, undo and
    apply Predictors 2 and 3) through rivurov."""
    import tifffile
    import tifffile.tifffile as module

    for table, codecs, names in _tables(tifffile)[: 4 if predictors else 2]:
        own = getattr(table, "_codecs", None)
        if isinstance(own, dict):
            own.update(codecs)
            continue
        # A tifffile whose tables hold no cache: it looks the functions up
        # in its codec module each time; give them to its own fallback.
        fallback = getattr(module, "imagecodecs", None)
        if fallback is None or not getattr(fallback, "__name__", "").endswith("_imagecodecs"):
            raise RuntimeError("rivurov.tifffile: this tifffile looks its codecs up in a way not known here")
        for name, func in names.items():
            setattr(fallback, name, func)


def unregister() -> None:
    """Take rivurov's functions out of tifffile's tables again."""
    import tifffile

    for table, codecs, _ in _tables(tifffile):
        own = getattr(table, "_codecs", None)
        if isinstance(own, dict):
            for key, func in codecs.items():
                if own.get(key) is func:
                    del own[key]
