import sys
from typing import Literal, Optional, Tuple, overload

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    from typing_extensions import Buffer

ReadableBuffer = Buffer
WritableBuffer = Buffer
Order = Literal["tiff", "gif"]
ByteOrder = Literal["native", "little", "big", "=", "<", ">", "|"]
TiffLzw = Literal["detect", "standard", "old_style"]

__version__: str
DEFAULT_MAX_SIZE: int

class Error(ValueError):
    kind: Optional[str]
    code: int
    offset: int
    consumed: int
    produced: int
    data: bytes

class DamagedError(Error): ...
class TruncatedError(Error): ...
class ShortStreamError(Error): ...
class TooLargeError(Error): ...
class UsageError(Error): ...

@overload
def decode(
    data: ReadableBuffer,
    size: Optional[int] = None,
    *,
    order: Order = "tiff",
    bits: int = 8,
    samples: int = 1,
    row: int = 0,
    predictor: int = 1,
    byteorder: ByteOrder = "native",
    out: None = None,
    max_size: int = ...,
    indices: bool = False,
    tiff_lzw: TiffLzw = "detect",
) -> bytes: ...
@overload
def decode(
    data: ReadableBuffer,
    size: Optional[int] = None,
    *,
    order: Order = "tiff",
    bits: int = 8,
    samples: int = 1,
    row: int = 0,
    predictor: int = 1,
    byteorder: ByteOrder = "native",
    out: WritableBuffer,
    max_size: int = ...,
    indices: bool = False,
    tiff_lzw: TiffLzw = "detect",
) -> int: ...
@overload
def encode(
    data: ReadableBuffer,
    *,
    order: Order = "tiff",
    bits: int = 8,
    samples: int = 1,
    row: int = 0,
    predictor: int = 1,
    byteorder: ByteOrder = "native",
    out: None = None,
    indices: bool = False,
) -> bytes: ...
@overload
def encode(
    data: ReadableBuffer,
    *,
    order: Order = "tiff",
    bits: int = 8,
    samples: int = 1,
    row: int = 0,
    predictor: int = 1,
    byteorder: ByteOrder = "native",
    out: WritableBuffer,
    indices: bool = False,
) -> int: ...
def undo_predictor(
    data: WritableBuffer, predictor: int, *, bits: int = 8, samples: int = 1, row: int, byteorder: ByteOrder = "native"
) -> None: ...
def apply_predictor(
    data: WritableBuffer, predictor: int, *, bits: int = 8, samples: int = 1, row: int, byteorder: ByteOrder = "native"
) -> None: ...

class Decoder:
    def __init__(
        self,
        *,
        order: Order = "tiff",
        bits: int = 8,
        samples: int = 1,
        row: int = 0,
        predictor: int = 1,
        byteorder: ByteOrder = "native",
        size: Optional[int] = None,
        max_size: int = ...,
        indices: bool = False,
        tiff_lzw: TiffLzw = "detect",
    ) -> None: ...
    def decode(self, data: ReadableBuffer, last: bool = False) -> bytes: ...
    def finish(self) -> bytes: ...
    def reset(self, size: Optional[int] = None) -> None: ...
    @property
    def finished(self) -> bool: ...
    @property
    def total_in(self) -> int: ...
    @property
    def total_out(self) -> int: ...
    @property
    def old_style(self) -> bool: ...

class Encoder:
    def __init__(
        self,
        *,
        order: Order = "tiff",
        bits: int = 8,
        samples: int = 1,
        row: int = 0,
        predictor: int = 1,
        byteorder: ByteOrder = "native",
        indices: bool = False,
    ) -> None: ...
    def encode(self, data: ReadableBuffer) -> bytes: ...
    def finish(self) -> bytes: ...
    def reset(self) -> None: ...
    @property
    def finished(self) -> bool: ...

def gif_code_size_for(indices: ReadableBuffer) -> int: ...
def gif_block(stream: ReadableBuffer) -> bytes: ...
def gif_unblock(data: ReadableBuffer) -> Tuple[bytes, int]: ...
def decode_gif_image(data: ReadableBuffer, pixels: Optional[int] = None, *, max_size: int = ...) -> Tuple[bytes, int]: ...
def encode_gif_image(indices: ReadableBuffer, code_size: int = 0) -> bytes: ...

class GifImageDecoder:
    def __init__(self, pixels: Optional[int] = None, *, max_size: int = ...) -> None: ...
    def decode(self, data: ReadableBuffer, last: bool = False) -> bytes: ...
    @property
    def finished(self) -> bool: ...
    @property
    def code_size(self) -> int: ...
    @property
    def unused_data(self) -> bytes: ...
