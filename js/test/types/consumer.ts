// Type-checked by test/package.test.mjs against the installed tarball.
import {
  decode, decodeInto, encode, Decoder, Encoder, RivurovError, DEFAULT_LIMIT, init, type Options,
  decodeGifImage, encodeGifImage, gifUnblock, gifBlock, gifCodeSizeFor,
} from 'rivurov';
import RivurovLzwDecoder, { decoderParameters, createWorker } from 'rivurov/geotiff';
import { addDecoder, Pool } from 'geotiff';

const options: Options = { order: 'tiff', predictor: 2, bits: 8, samples: 3, row: 100, size: 30_000 };
const pixels: Uint8Array = decode(new Uint8Array(10), options);
const lzw: Uint8Array = encode(pixels, { order: 'gif', bits: 8 });
const written: number = decodeInto(lzw, new Uint8Array(30_000), { order: 'gif', bits: 8 });
const d = new Decoder({ limit: DEFAULT_LIMIT / 2 });
const part: Uint8Array = d.decode(lzw, false);
const rest: Uint8Array = d.end();
const done: boolean = d.finished && part.length + rest.length >= 0;
d.free();
const e = new Encoder();
e.encode(new ArrayBuffer(4));
e.finish();
e.free();
try {
  decode(lzw);
} catch (err) {
  if (err instanceof RivurovError) {
    const kind: 'damaged' | 'truncated' | 'short_stream' | 'too_large' | 'usage' | 'no_memory' = err.kind;
    const at: number = err.offset;
    const before: Uint8Array = err.partial;
    console.log(kind, at, before.length, done);
  }
}
addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters);
const decoder = new RivurovLzwDecoder({ tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 });
const pool = new Pool(2, () => createWorker());
void decoder;
void pool;
void init(new URL('https://example.invalid/rivurov.wasm'));
const image: Uint8Array = encodeGifImage(new Uint8Array([1, 2, 3]), { codeSize: gifCodeSizeFor(new Uint8Array([1, 2, 3])) });
const { indices, codeSize, consumed }: { indices: Uint8Array; codeSize: number; consumed: number } = decodeGifImage(image, { pixels: 3 });
const framed: Uint8Array = gifBlock(gifUnblock(image.subarray(1)).stream);
const gifOptions: Options = { order: 'gif', bits: 3, indices: true };
void [indices, codeSize, consumed, framed, gifOptions];
