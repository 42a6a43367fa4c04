// rivurov: LZW for TIFF and GIF image data, in WebAssembly.

/** What a stream holds and how to read it. */
export interface Options {
  /** 'tiff' (TIFF 6.0 LZW, the default) or 'gif' (GIF89a LZW). */
  order?: 'tiff' | 'gif';
  /** Bits per sample: GIF order 1, 2, 4 or 8; TIFF with a predictor 1 to 64 (default 8). */
  bits?: number;
  /** GIF order: one palette index per byte at every code size 2 to 8 (`bits` is the code size). */
  indices?: boolean;
  /** Samples per pixel (default 1). */
  samples?: number;
  /** Pixels per row: needed by the predictors, and by packed GIF-order pixels whose rows start on byte boundaries. */
  row?: number;
  /** TIFF Predictor: 1 none, 2 horizontal differencing (8, 16, 32, 64 bits; 1, 2, 4 bits single-sample), 3 floating point (16, 32, 64 bits). Encoding: 1, or 2 at 8 bits. */
  predictor?: 1 | 2 | 3;
  /** Byte order of samples wider than 8 bits, for the predictors (the TIFF file's). Default 'little'. */
  byteOrder?: 'little' | 'big';
  /** TIFF FillOrder: 2 when the bits of each stored byte are reversed. Decoding only. */
  fillOrder?: 1 | 2;
  /** Old-style TIFF LZW strips: recognised by their first bytes ('detect', the default), refused ('never') or assumed ('always'). */
  oldStyle?: 'detect' | 'never' | 'always' | boolean;
  /** Decoding: the exact size of the output (a strip's). The decoder stops there; a stream that gives fewer bytes fails. */
  size?: number;
  /** Decoding without `size`: fail with kind 'too_large' past this many bytes (default DEFAULT_LIMIT, 1 GiB). */
  limit?: number;
}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export type ErrorKind = 'damaged' | 'truncated' | 'short_stream' | 'too_large' | 'usage' | 'no_memory';

/** Every failure of rivurov. */
export class RivurovError extends Error {
  /** damaged: an invalid code; truncated: the input ended before the end code; short_stream: the end code came before `size`; too_large: past the limit. */
  readonly kind: ErrorKind;
  /** The input byte (from 0) where it went wrong (damaged), or the bytes read (truncated, short_stream). */
  readonly offset: number;
  /** The bytes decoded before the failure (in this call, for the streaming Decoder). */
  readonly partial: Uint8Array;
}

/** 2 ** 30: what a decode without `size` may give at most, unless `limit` says otherwise. */
export const DEFAULT_LIMIT: number;

/** Decodes a whole stream. */
export function decode(data: Bytes, options?: Options): Uint8Array;
/**
 * Decodes a whole stream into `out` from its start; returns the bytes written. With `size`
 * (at most out's length) as decode(); without, the stream must fit in `out` ('too_large' past it).
 */
export function decodeInto(data: Bytes, out: Bytes, options?: Options): number;
/** Encodes bytes as one whole stream. */
export function encode(data: Bytes, options?: Options): Uint8Array;
/** True when the bytes begin a strip in the old TIFF LZW convention. */
export function isOldStyleTiffLzw(data: Bytes): boolean;

/**
 * One GIF image from its bytes after the image descriptor (the minimum-code-size byte, the
 * data sub-blocks, the terminator) to one palette index per pixel, in stream order.
 */
export function decodeGifImage(data: Bytes, options?: { pixels?: number; limit?: number }): {
  indices: Uint8Array;
  codeSize: number;
  /** Bytes up to and including the block terminator. */
  consumed: number;
};
/** Palette indices to a GIF image's bytes after its descriptor; codeSize 0 (default): the smallest that holds them. */
export function encodeGifImage(indices: Bytes, options?: { codeSize?: number }): Uint8Array;
/** GIF data sub-blocks to the bare LZW stream. */
export function gifUnblock(data: Bytes): { stream: Uint8Array; consumed: number };
/** A bare LZW stream to GIF data sub-blocks of 255 bytes and the terminator. */
export function gifBlock(stream: Bytes): Uint8Array;
/** The smallest GIF code size (2 to 8) that holds every index. */
export function gifCodeSizeFor(indices: Bytes): number;

/** A streaming decoder; one context, released by free() (or, some time, by the garbage collector). */
export class Decoder {
  constructor(options?: Options);
  /** Decodes the next piece of the stream; `last` says it is the end of the input. Returns the bytes decoded. */
  decode(data: Bytes, last?: boolean): Uint8Array;
  /** The input has ended: the last bytes (throws 'truncated' if the stream was cut short). */
  end(): Uint8Array;
  /** Starts the next stream, with the same options or new ones. */
  reset(options?: Options): void;
  free(): void;
  readonly finished: boolean;
  readonly totalIn: number;
  readonly totalOut: number;
  /** The stream was found to be an old-style TIFF LZW strip. */
  readonly oldStyle: boolean;
}

/** A streaming encoder. */
export class Encoder {
  constructor(options?: Options);
  /** Encodes the next piece; returns the stream bytes ready so far. */
  encode(data: Bytes): Uint8Array;
  /** Ends the stream; returns its last bytes. */
  finish(): Uint8Array;
  reset(options?: Options): void;
  free(): void;
  readonly finished: boolean;
}

/** Loads the WebAssembly module from elsewhere (a URL, a Response, its bytes or a compiled module). */
export function init(source: string | URL | Response | BufferSource | WebAssembly.Module | Promise<Response>): Promise<void>;
/** Resolves once the module is loaded (or its loading failed: the calls then say why). */
export function whenReady(): Promise<void>;
/** The library's version, e.g. "0.1.0". */
export function version(): string;
/** Bytes of memory the WebAssembly module holds. */
export function memoryBytes(): number;
