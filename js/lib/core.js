// The JavaScript interface of rivurov over its WebAssembly module.
//
// Everything here moves bytes and options across; the coding itself is the
// library's C++ code in the module (src/wasm_api.cpp is the shim it calls).
// Input is copied into the module and output out of it in pieces of at
// most 256 KiB, so that a call of any size needs no more module memory than
// its context.

const ORDERS = { gif: 1, tiff: 2 };
const KINDS = ['damaged', 'truncated', 'short_stream', 'usage', 'no_memory', 'too_large'];
const OLD_STYLE = { detect: 0, never: 1, always: 2 };

/** Bytes a decode without `size` may give before it fails with kind `too_large`. */
export const DEFAULT_LIMIT = 2 ** 30;

let W = null; // the module's exports
let heap = new Uint8Array(0);
let loadError = null;
let settle;
const ready = new Promise((resolve) => { settle = resolve; });

/** A failure of rivurov: what went wrong, where, and the bytes decoded before it. */
export class RivurovError extends Error {
  constructor(kind, message, { offset = 0, partial = new Uint8Array(0) } = {}) {
    super(message);
    this.name = 'RivurovError';
    /** damaged | truncated | short_stream | too_large | usage | no_memory */
    this.kind = kind;
    /** The input byte (from 0) where it went wrong; for truncated and short streams the bytes read. */
    this.offset = offset;
    /** The bytes decoded before the failure. */
    this.partial = partial;
  }
}

function usage(message) {
  return new RivurovError('usage', `rivurov: ${message}`);
}

function mem() {
  if (heap.buffer !== W.memory.buffer) heap = new Uint8Array(W.memory.buffer);
  return heap;
}

function need() {
  if (W) return W;
  if (loadError) {
    throw usage(`the WebAssembly module could not be loaded (${loadError.message}); ` +
      "call init() with the module's URL or bytes first");
  }
  throw usage('the WebAssembly module is not loaded yet: await whenReady() (or init()) first');
}

function stubImports(module) {
  // The module is built standalone: it asks for little, and nothing of it
  // is used in normal operation.
  const imports = {};
  for (const { module: m, name, kind } of WebAssembly.Module.imports(module)) {
    if (kind !== 'function') continue;
    imports[m] ??= {};
    imports[m][name] = name === 'proc_exit'
      ? (code) => { throw new Error(`rivurov: the WebAssembly module stopped (exit code ${code})`); }
      : () => 0;
  }
  return imports;
}

async function compile(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  if (typeof Response !== 'undefined' && source instanceof Response) {
    if (WebAssembly.compileStreaming && source.headers.get('content-type')?.startsWith('application/wasm')) {
      return WebAssembly.compileStreaming(source);
    }
    return WebAssembly.compile(await source.arrayBuffer());
  }
  if (typeof source === 'string' || source instanceof URL) {
    const response = await fetch(source);
    if (!response.ok) throw new Error(`${source}: HTTP ${response.status}`);
    return compile(response);
  }
  throw new TypeError('init() takes a URL, a Response, bytes or a WebAssembly.Module');
}

/**
 * Loads the WebAssembly module from `source` (a URL, a Response, the bytes,
 * or a compiled WebAssembly.Module). The package's entry points call it
 * themselves; call it to load the module from elsewhere.
 */
export async function init(source) {
  if (W) return;
  const module = await compile(await source);
  const instance = await WebAssembly.instantiate(module, stubImports(module));
  if (W) return;
  instance.exports._initialize();
  W = instance.exports;
  loadError = null;
  settle();
}

// Used by the entry points: start loading, keep a failure for the first use.
export async function startLoading(load) {
  try {
    await init(await load());
  } catch (e) {
    loadError = e;
    settle();
  }
}

/**
 * Resolves once the module is loaded (or its loading failed: the calls then
 * say why). The entry points wait for it at import (top-level await); code
 * bundled by tools that do not keep that wait can await this first.
 */
export function whenReady() {
  return ready;
}

// ------------------------------------------------------------------ options

function count(name, value, fallback, max = 2 ** 53) {
  if (value === undefined || value === null) return fallback;
  if (!Number.isInteger(value) || value < 0 || value > max) {
    throw usage(`${name} must be a whole number from 0 to ${max}, not ${value}`);
  }
  return value;
}

function settings(options = {}) {
  if (typeof options !== 'object') throw usage('options must be an object');
  const order = ORDERS[options.order ?? 'tiff'];
  if (!order) throw usage(`order is 'tiff' or 'gif', not ${options.order}`);
  const predictor = count('predictor', options.predictor, 1, 3);
  const fillOrder = count('fillOrder', options.fillOrder, 1, 2);
  let old = options.oldStyle ?? 'detect';
  if (old === true) old = 'always';
  if (old === false) old = 'never';
  if (!(old in OLD_STYLE)) throw usage(`oldStyle is 'detect', 'never' or 'always', not ${options.oldStyle}`);
  const byteOrder = options.byteOrder ?? 'little';
  if (byteOrder !== 'little' && byteOrder !== 'big') throw usage(`byteOrder is 'little' or 'big', not ${byteOrder}`);
  const size = options.size === undefined || options.size === null ? -1 : count('size', options.size, -1);
  if (options.indices && order !== ORDERS.gif) throw usage("indices go with order 'gif'");
  return {
    order,
    bits: count('bits', options.bits, 8, 64),
    samples: count('samples', options.samples, 1, 65535),
    row: count('row', options.row, 0, 2 ** 31),
    predictor: predictor === 0 ? 1 : predictor,
    flags: (byteOrder === 'big' ? 1 : 0) | (fillOrder === 2 ? 2 : 0) | (options.indices ? 4 : 0),
    old: OLD_STYLE[old],
    size,
    limit: count('limit', options.limit, DEFAULT_LIMIT),
  };
}

function bytesOf(data, what = 'input') {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && data instanceof SharedArrayBuffer)) {
    return new Uint8Array(data);
  }
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw usage(`${what} must be a Uint8Array, an ArrayBuffer or a typed array`);
}

// ------------------------------------------------------------------ jobs

const WORK = { decode: 0, encode: 1, gifDecode: 2, gifEncode: 3, unblock: 4, block: 5 };

function newJob(decoding) {
  return newWork(decoding ? WORK.decode : WORK.encode);
}

function newWork(work) {
  const w = need();
  const job = w.rv_job_new(work);
  if (job === 0) throw new RivurovError('no_memory', 'rivurov: no memory for a context');
  return job;
}

function errorOf(job, partial) {
  const w = W;
  const kind = KINDS[w.rv_error_kind(job)] ?? 'usage';
  const p = w.rv_error_message(job);
  const n = w.rv_error_message_size(job);
  const message = new TextDecoder().decode(mem().subarray(p, p + n));
  return new RivurovError(kind, message, { offset: w.rv_error_offset(job), partial });
}

function configure(job, s) {
  if (W.rv_configure(job, s.order, s.bits, s.samples, s.row, s.predictor, s.flags, s.old, s.size, s.limit) < 0) {
    throw errorOf(job);
  }
}

// Spare contexts for the one-shot calls, kept for the module's life.
const spare = { decode: [], encode: [] };
const SPARE = 4;

function borrow(decoding) {
  return (decoding ? spare.decode : spare.encode).pop() ?? newJob(decoding);
}

function giveBack(decoding, job) {
  const list = decoding ? spare.decode : spare.encode;
  if (list.length < SPARE) list.push(job);
  else W.rv_job_free(job);
}

// fn(job) on a spare context.
function withSpare(decoding, fn) {
  need();
  const job = borrow(decoding);
  try {
    return fn(job);
  } finally {
    giveBack(decoding, job);
  }
}

const registry = typeof FinalizationRegistry !== 'undefined'
  ? new FinalizationRegistry((job) => { if (W) W.rv_job_free(job); })
  : null;

// Output gathered from the module: into a buffer of known size, or in pieces.
// (`into`: the caller's array, which the decode's size or limit keeps the
// output within.)
class Sink {
  constructor(size, into = null) {
    try {
      this.fixed = into ?? (size >= 0 ? new Uint8Array(size) : null);
    } catch {
      throw new RivurovError('no_memory', `rivurov: no memory for an output of ${size} bytes`);
    }
    this.pieces = [];
    this.length = 0;
  }

  take(job) {
    const n = W.rv_ready(job);
    if (n === 0) return;
    const p = W.rv_out_ptr(job);
    const src = mem().subarray(p, p + n);
    if (this.fixed && this.length + n <= this.fixed.length) this.fixed.set(src, this.length);
    else this.pieces.push(src.slice());
    this.length += n;
  }

  bytes() {
    if (this.fixed && this.pieces.length === 0) {
      return this.length === this.fixed.length ? this.fixed : this.fixed.subarray(0, this.length);
    }
    if (!this.fixed && this.pieces.length === 1) return this.pieces[0];
    const all = new Uint8Array(this.length);
    let at = 0;
    if (this.fixed) {
      all.set(this.fixed.subarray(0, Math.min(this.length, this.fixed.length)));
      at = Math.min(this.length, this.fixed.length);
    }
    for (const piece of this.pieces) {
      all.set(piece, at);
      at += piece.length;
    }
    return all;
  }
}

// Feeds `input` to a decoding job; returns true once the stream is finished.
function feedDecoder(job, input, last, sink, step = W.rv_decode) {
  const w = W;
  let pos = 0;
  for (;;) {
    const n = Math.min(w.rv_in_room(job), input.length - pos);
    if (n > 0) mem().set(input.subarray(pos, pos + n), w.rv_in_ptr(job));
    pos += n;
    const end = last && pos === input.length;
    let status = step(job, n, end ? 1 : 0);
    sink.take(job);
    while (status === 1) {
      status = step(job, 0, end ? 1 : 0);
      sink.take(job);
    }
    if (status === 2) return true;
    if (status < 0) throw errorOf(job, sink.bytes());
    if (pos === input.length && !end) return false;
    if (end) throw new RivurovError('truncated', 'rivurov: the stream ended early', { partial: sink.bytes() });
  }
}

function feedEncoder(job, input, sink, step = W.rv_encode) {
  const w = W;
  let pos = 0;
  while (pos < input.length) {
    const n = Math.min(w.rv_in_room(job), input.length - pos);
    mem().set(input.subarray(pos, pos + n), w.rv_in_ptr(job));
    pos += n;
    let status = step(job, n);
    sink.take(job);
    while (status === 1) {
      status = step(job, 0);
      sink.take(job);
    }
    if (status < 0) throw errorOf(job, sink.bytes());
  }
}

function finishEncoder(job, sink, step = W.rv_finish) {
  let status;
  do {
    status = step(job);
    sink.take(job);
  } while (status === 1);
  if (status < 0) throw errorOf(job, sink.bytes());
}

// ------------------------------------------------------------------ one-shot

/**
 * Decodes a whole LZW stream. With `size` it stops after that many bytes
 * (a TIFF strip's expected size) and a stream that gives fewer fails;
 * without it the stream runs to its end code, up to `limit` bytes.
 */
export function decode(data, options) {
  const input = bytesOf(data);
  const s = settings(options);
  return withSpare(true, (job) => {
    configure(job, s);
    const sink = new Sink(s.size);
    feedDecoder(job, input, true, sink);
    return sink.bytes();
  });
}

/**
 * Decodes a whole LZW stream into `out`, which it writes from its start,
 * and returns the count of bytes written: no output array of its own, so
 * a reader that decodes strip after strip into one image buffer makes no
 * new memory. With `size` (at most out's length) as decode(); without, the
 * stream runs to its end code and must fit in `out` (kind 'too_large'
 * past it, or past `limit` if that is less).
 */
export function decodeInto(data, out, options) {
  const input = bytesOf(data);
  const target = bytesOf(out, 'out');
  const s = settings(options);
  if (s.size > target.length) throw usage(`size ${s.size} is more than out holds (${target.length} bytes)`);
  if (target.buffer === input.buffer && target.byteOffset < input.byteOffset + input.length &&
      input.byteOffset < target.byteOffset + target.length) {
    throw usage('out must not overlap the input');
  }
  if (s.size < 0) s.limit = Math.min(s.limit, target.length);
  return withSpare(true, (job) => {
    configure(job, s);
    const sink = new Sink(s.size, target);
    feedDecoder(job, input, true, sink);
    return sink.length;
  });
}

/** Encodes bytes as one whole LZW stream. */
export function encode(data, options) {
  const input = bytesOf(data);
  const s = settings(options);
  return withSpare(false, (job) => {
    configure(job, s);
    const sink = new Sink(-1);
    feedEncoder(job, input, sink);
    finishEncoder(job, sink);
    return sink.bytes();
  });
}

// ------------------------------------------------------------------ GIF

function withWork(work, fn) {
  need();
  const job = newWork(work);
  try {
    return fn(job);
  } finally {
    W.rv_job_free(job);
  }
}

/**
 * Decodes one GIF image from its bytes after the image descriptor (the
 * minimum-code-size byte, the data sub-blocks, the terminator) to one
 * palette index per pixel. `pixels` (width x height) when known; else up to
 * `limit` indices. Returns { indices, codeSize, consumed } (consumed: the
 * bytes through the block terminator).
 */
export function decodeGifImage(data, { pixels, limit } = {}) {
  const input = bytesOf(data);
  const size = pixels === undefined || pixels === null ? -1 : count('pixels', pixels, -1);
  return withWork(WORK.gifDecode, (job) => {
    if (W.rv_configure(job, 1, 8, 1, 0, 1, 0, 0, size, count('limit', limit, DEFAULT_LIMIT)) < 0) throw errorOf(job);
    const sink = new Sink(size);
    feedDecoder(job, input, true, sink, W.rv_gif_decode);
    return { indices: sink.bytes(), codeSize: W.rv_gif_code_size(job), consumed: W.rv_total_in(job) };
  });
}

function scan(job, input) {
  for (let pos = 0; pos < input.length;) {
    const n = Math.min(W.rv_in_room(job), input.length - pos);
    mem().set(input.subarray(pos, pos + n), W.rv_in_ptr(job));
    W.rv_gif_scan(job, n);
    pos += n;
  }
  return W.rv_gif_choose(job);
}

/** The smallest GIF code size (2 to 8) that holds every index. */
export function gifCodeSizeFor(indices) {
  const input = bytesOf(indices);
  return withWork(WORK.gifEncode, (job) => {
    if (W.rv_configure(job, 1, 0, 1, 0, 1, 0, 0, -1, 0) < 0) throw errorOf(job);
    return scan(job, input);
  });
}

/**
 * Encodes palette indices as a GIF image's bytes after its descriptor: the
 * minimum-code-size byte, the stream in sub-blocks, the terminator.
 * codeSize 2 to 8, or 0 (the default) for the smallest that holds them.
 */
export function encodeGifImage(indices, { codeSize = 0 } = {}) {
  const input = bytesOf(indices);
  const cs = count('codeSize', codeSize, 0, 8);
  return withWork(WORK.gifEncode, (job) => {
    if (W.rv_configure(job, 1, cs, 1, 0, 1, 0, 0, -1, 0) < 0) throw errorOf(job);
    if (cs === 0) scan(job, input);
    const sink = new Sink(-1);
    feedEncoder(job, input, sink, W.rv_gif_encode);
    finishEncoder(job, sink, W.rv_gif_finish);
    return sink.bytes();
  });
}

/** GIF data sub-blocks to the bare stream: { stream, consumed } (consumed: through the terminator). */
export function gifUnblock(data) {
  const input = bytesOf(data);
  return withWork(WORK.unblock, (job) => {
    if (W.rv_configure(job, 1, 8, 1, 0, 1, 0, 0, -1, 0) < 0) throw errorOf(job);
    const sink = new Sink(-1);
    feedDecoder(job, input, true, sink, W.rv_unblock);
    return { stream: sink.bytes(), consumed: W.rv_total_in(job) };
  });
}

/** A bare stream to GIF data sub-blocks of 255 bytes (the last shorter) and the terminator. */
export function gifBlock(stream) {
  const input = bytesOf(stream);
  return withWork(WORK.block, (job) => {
    if (W.rv_configure(job, 1, 8, 1, 0, 1, 0, 0, -1, 0) < 0) throw errorOf(job);
    const sink = new Sink(-1);
    feedEncoder(job, input, sink, W.rv_block);
    finishEncoder(job, sink, W.rv_block_finish);
    return sink.bytes();
  });
}

/** True when the bytes begin a strip in the old TIFF LZW convention. */
export function isOldStyleTiffLzw(data) {
  const input = bytesOf(data).subarray(0, 2);
  return withSpare(true, (job) => {
    mem().set(input, W.rv_in_ptr(job));
    return W.rv_is_old_style(W.rv_in_ptr(job), input.length) === 1;
  });
}

/** The library's version, e.g. "0.1.0". */
export function version() {
  const v = need().rv_version();
  return `${Math.floor(v / 10000)}.${Math.floor(v / 100) % 100}.${v % 100}`;
}

// ------------------------------------------------------------------ streaming

class Stream {
  #job = 0;

  constructor(decoding, options) {
    this.decoding = decoding;
    this.#job = newJob(decoding);
    registry?.register(this, this.#job, this);
    try {
      this._configure(options);
    } catch (e) {
      this.free();
      throw e;
    }
  }

  _configure(options) {
    this.settings = settings(options);
    configure(this.job, this.settings);
    this.done = false;
  }

  get job() {
    if (this.#job === 0) throw usage(`use of a freed ${this.decoding ? 'Decoder' : 'Encoder'}`);
    return this.#job;
  }

  /** Starts the next stream, with the same options or new ones. */
  reset(options) {
    if (options === undefined) {
      const s = this.settings;
      if (W.rv_restart(this.job, s.size, s.limit) < 0) throw errorOf(this.job);
      this.done = false;
    } else {
      this._configure(options);
    }
  }

  /** Releases the context now (otherwise the garbage collector does, some time). */
  free() {
    if (this.#job === 0) return;
    registry?.unregister(this);
    W.rv_job_free(this.#job);
    this.#job = 0;
  }
}

/**
 * A streaming decoder: give it the stream in pieces of any size; each call
 * returns the bytes decoded so far.
 */
export class Decoder extends Stream {
  constructor(options) {
    super(true, options);
  }

  /** Decodes the next piece; `last` says it ends the stream's input. */
  decode(data, last = false) {
    const input = bytesOf(data);
    const sink = new Sink(-1);
    if (this.done) return sink.bytes();
    this.done = feedDecoder(this.job, input, last, sink);
    return sink.bytes();
  }

  /** The input has ended: the last bytes (an error if the stream was cut short). */
  end() {
    return this.decode(new Uint8Array(0), true);
  }

  get finished() {
    return this.done;
  }

  /** Stream bytes read so far. */
  get totalIn() {
    return W.rv_total_in(this.job);
  }

  /** Bytes decoded so far. */
  get totalOut() {
    return W.rv_total_out(this.job);
  }

  /** Whether the stream was found to be in the old TIFF LZW convention. */
  get oldStyle() {
    return W.rv_old_style(this.job) === 1;
  }
}

/** A streaming encoder: encode() pieces, then finish(). */
export class Encoder extends Stream {
  constructor(options) {
    super(false, options);
  }

  /** Encodes the next piece; returns the stream bytes ready so far. */
  encode(data) {
    if (this.done) throw usage('the stream is finished; reset() first');
    const sink = new Sink(-1);
    feedEncoder(this.job, bytesOf(data), sink);
    return sink.bytes();
  }

  /** Ends the stream; returns its last bytes. */
  finish() {
    const sink = new Sink(-1);
    if (this.done) return sink.bytes();
    finishEncoder(this.job, sink);
    this.done = true;
    return sink.bytes();
  }

  get finished() {
    return this.done;
  }
}

/** Bytes of memory the WebAssembly module holds (for checks that nothing grows). */
export function memoryBytes() {
  return need().memory.buffer.byteLength;
}
