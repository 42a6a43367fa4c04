// GIF: indices at every code size, images with their framing, the
// framing alone; against the images other writers made (Pillow, and the
// repository's ImageMagick and Go files as Pillow reads them).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  decode, encode, decodeGifImage, encodeGifImage, gifBlock, gifUnblock, gifCodeSizeFor, Decoder, RivurovError,
} from 'rivurov';
import { firstGifImage, interlacedRows } from '../demo/gif.js';
import { equalBytes, fixtures, repoDir, sampleData } from './helpers.mjs';

const fx = fixtures();

function indices(n, codeSize, seed) {
  return sampleData(n, seed).map((v) => v & ((1 << codeSize) - 1));
}

test('GIF images from other writers decode to the indices they read', { skip: fx.skip ?? false }, () => {
  const gifs = JSON.parse(readFileSync(fx.path('GIFS.json'), 'utf8'));
  const sizes = new Set();
  for (const g of gifs) {
    const file = g.dir === 'interop' ? join(repoDir, 'tests', 'interop', 'data', g.name) : fx.path(g.name);
    const image = firstGifImage(readFileSync(file));
    const want = new Uint8Array(readFileSync(fx.path(`${g.name}.idx`)));
    const pixels = image.width * image.height;
    for (const options of [{ pixels }, {}]) {
      const { indices: got, codeSize, consumed } = decodeGifImage(image.data, options);
      sizes.add(codeSize);
      assert.ok(consumed > 1 && consumed <= image.data.length && image.data[consumed - 1] === 0, `${g.name}: consumed`);
      let shown = got;
      if (image.interlaced) {
        shown = new Uint8Array(pixels);
        interlacedRows(image.height).forEach((y, i) => shown.set(got.subarray(i * image.width, (i + 1) * image.width), y * image.width));
      }
      assert.ok(equalBytes(shown, want), `${g.name} ${JSON.stringify(options)}`);
    }
  }
  assert.ok(sizes.size >= 6, `code sizes ${[...sizes]}`);
});

test('GIF images: encode and decode at every code size, sizes across the buffers', () => {
  for (let cs = 2; cs <= 8; ++cs) {
    for (const n of [0, 1, 1000, 300_001]) {
      const x = indices(n, cs, cs * 7 + n);
      const image = encodeGifImage(x, { codeSize: cs });
      assert.equal(image[0], cs);
      assert.equal(image[image.length - 1], 0);
      const r = decodeGifImage(image, { pixels: n });
      assert.ok(equalBytes(r.indices, x), `code size ${cs}, ${n} indices`);
      assert.equal(r.consumed, image.length);
      assert.ok(equalBytes(decodeGifImage(image).indices, x), `code size ${cs}, ${n} indices, no count`);
      // The bare stream in the framing, and as indices through decode().
      const { stream, consumed } = gifUnblock(image.subarray(1));
      assert.equal(consumed, image.length - 1);
      assert.ok(equalBytes(gifBlock(stream), image.subarray(1)));
      assert.ok(equalBytes(decode(stream, { order: 'gif', bits: cs, indices: true, size: n }), x));
      assert.ok(equalBytes(encode(x, { order: 'gif', bits: cs, indices: true }), stream));
    }
    const x = indices(5000, cs, cs);
    assert.equal(gifCodeSizeFor(x), Math.max(2, 32 - Math.clz32(x.reduce((a, b) => a | b, 0))));
    assert.equal(encodeGifImage(x)[0], gifCodeSizeFor(x), 'the smallest code size by default');
  }
  // Packed GIF order at 3, 5, 6 and 7 bits: one byte a symbol.
  for (const bits of [3, 5, 6, 7]) {
    const x = indices(70_000, bits, bits);
    assert.ok(equalBytes(decode(encode(x, { order: 'gif', bits }), { order: 'gif', bits }), x), `${bits} bits`);
  }
});

test('GIF errors: an index too big for the code size, framing cut short, a bad code size, a damaged image', () => {
  const x = indices(1000, 3, 1);
  x[700] = 9;
  let e = null;
  try { encodeGifImage(x, { codeSize: 3 }); } catch (err) { e = err; }
  assert.ok(e instanceof RivurovError);
  assert.equal(e.kind, 'usage');
  assert.equal(e.offset, 700);
  const image = encodeGifImage(indices(20_000, 5, 2), { codeSize: 5 });
  try { gifUnblock(image.subarray(1, 500)); assert.fail('no error'); } catch (err) { assert.equal(err.kind, 'truncated'); }
  try { decodeGifImage(new Uint8Array([9, 1, 0, 0])); assert.fail('no error'); } catch (err) { assert.equal(err.kind, 'damaged'); }
  const cut = image.subarray(0, 600);
  try { decodeGifImage(cut, { pixels: 20_000 }); assert.fail('no error'); } catch (err) {
    assert.equal(err.kind, 'truncated');
    assert.ok(err.partial.length > 0);
  }
  const bad = image.slice();
  bad.fill(0xff, 50, 60);
  try { decodeGifImage(bad, { pixels: 20_000 }); assert.fail('no error'); } catch (err) { assert.ok(err instanceof RivurovError); }
  const d = new Decoder({ order: 'gif', bits: 5, indices: true, limit: 100 });
  try { d.decode(gifUnblock(image.subarray(1)).stream, true); assert.fail('no error'); } catch (err) { assert.equal(err.kind, 'too_large'); }
  d.free();
});
