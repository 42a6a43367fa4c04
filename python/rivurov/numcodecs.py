"""A numcodecs codec for LZW through rivurov, for zarr arrays.

    import zarr
    from rivurov.numcodecs import LZW
    z = zarr.zeros((4096, 4096), chunks=(512, 512), dtype="u2", compressor=LZW())

The codec id is "rivurov_lzw". Importing this module registers the codec
with numcodecs, and the installed package names it as a numcodecs entry
point, so zarr opens such arrays without the import. Chunks are bare
TIFF-order LZW streams.
"""
from __future__ import annotations

from typing import Any

from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ndarray_copy
from numcodecs.registry import register_codec

from . import _rivurov

__all__ = ["LZW"]


class LZW(Codec):
    """LZW (TIFF order) through rivurov.

    max_size: the most bytes a chunk may decode to when no output buffer of
    the chunk's size is given (a bound against hostile data).
    """

    codec_id = "rivurov_lzw"

    def __init__(self, max_size: int = _rivurov.DEFAULT_MAX_SIZE) -> None:
        self.max_size = int(max_size)

    def encode(self, buf: Any) -> bytes:
        return _rivurov.encode(ensure_contiguous_ndarray(buf))

    def decode(self, buf: Any, out: Any = None) -> Any:
        data = ensure_contiguous_ndarray(buf)
        if out is not None:
            target = ensure_contiguous_ndarray(out)
            if target.flags.writeable:
                _rivurov.decode(data, target.nbytes, out=target)
                return out
            return ndarray_copy(_rivurov.decode(data, target.nbytes), out)
        return _rivurov.decode(data, max_size=self.max_size)

    def get_config(self) -> dict[str, Any]:
        config: dict[str, Any] = {"id": self.codec_id}
        if self.max_size != _rivurov.DEFAULT_MAX_SIZE:
            config["max_size"] = self.max_size
        return config

    def __repr__(self) -> str:
        return "LZW()" if self.max_size == _rivurov.DEFAULT_MAX_SIZE else f"LZW(max_size={self.max_size})"


register_codec(LZW)
