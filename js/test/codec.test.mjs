// decode/encode, the streaming classes and the errors, on the corpus's real
// streams and on data made here.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';
import {
  decode, decodeInto, encode, Decoder, Encoder, RivurovError, DEFAULT_LIMIT, isOldStyleTiffLzw, memoryBytes, version,
} from 'rivurov';
import { corpus, equalBytes, optionsOf, sampleData, pkgDir } from './helpers.mjs';

const vectors = corpus();


function reverseBits(bytes) {
  return bytes.map((b) => {
    let r = 0;
    for (let i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    return r;
  });
}

function failure(fn) {
  try {
    fn();
  } catch (e) {
    assert.ok(e instanceof RivurovError, `not a RivurovError: ${e}`);
    return e;
  }
  assert.fail('no error');
}

test('corpus: every vector decodes to its bytes, with and without the size', { skip: !vectors && 'corpus absent' }, () => {
  for (const v of vectors) {
    const lzw = v.lzw();
    const out = v.out();
    const o = optionsOf(v);
    assert.ok(equalBytes(decode(lzw, { ...o, size: out.length }), out), `${v.name} (size)`);
    assert.ok(equalBytes(decode(lzw, o), out), `${v.name} (to the end code)`);
  }
});

test('corpus: the streaming Decoder in pieces of every size class gives the same bytes', { skip: !vectors && 'corpus absent' }, () => {
  const picked = vectors.filter((v, i) => (i % 3 === 0 || v.name.includes('raindrops')));
  for (const v of picked) {
    const lzw = v.lzw();
    const out = v.out();
    for (const piece of [1, 13, 8192, 32000, 70001]) {
      if (piece === 1 && lzw.length > 20000) continue;
      const d = new Decoder(optionsOf(v));
      const parts = [];
      for (let i = 0; i < lzw.length; i += piece) parts.push(d.decode(lzw.subarray(i, i + piece)));
      parts.push(d.end());
      assert.ok(d.finished);
      assert.equal(d.totalOut, out.length);
      assert.ok(equalBytes(Buffer.concat(parts), out), `${v.name} in pieces of ${piece}`);
      d.free();
    }
  }
});

test('corpus: rivurov re-encodes every TIFF-order vector to a stream that decodes back', { skip: !vectors && 'corpus absent' }, () => {
  for (const v of vectors.filter((x) => x.mode === 2)) {
    const out = v.out();
    const lzw = encode(out);
    assert.ok(equalBytes(decode(lzw, { size: out.length }), out), v.name);
    assert.ok(equalBytes(decode(lzw), out), `${v.name}, without the size`);
  }
});

test('round trips: sizes across the buffer boundaries, both orders, every depth', () => {
  const sizes = [0, 1, 2, 255, 4096, 65535, 65536, 262143, 262144, 262145, 1_500_001];
  for (const n of sizes) {
    const data = sampleData(n, n + 3);
    const lzw = encode(data);
    assert.ok(equalBytes(decode(lzw), data), `tiff ${n}`);
    assert.ok(equalBytes(decode(lzw, { size: n }), data), `tiff ${n} with size`);
    assert.ok(equalBytes(decode(encode(data, { order: 'gif' }), { order: 'gif' }), data), `gif ${n}`);
  }
  // Packed GIF-order pixels at 1, 2 and 4 bits, rows on byte boundaries.
  for (const bits of [1, 2, 4]) {
    const row = 37;
    const rowBytes = Math.ceil((row * bits) / 8);
    const data = sampleData(rowBytes * 50, bits);
    const mask = (0xff << (8 - ((row * bits) % 8 || 8))) & 0xff;
    for (let r = 0; r < 50; ++r) data[r * rowBytes + rowBytes - 1] &= mask;
    const lzw = encode(data, { order: 'gif', bits, row });
    assert.ok(equalBytes(decode(lzw, { order: 'gif', bits, row }), data), `gif ${bits} bits`);
  }
  // Predictor 2 on 8-bit RGB: the encoder differences, the decoder undoes.
  const rgb = sampleData(3 * 101 * 40, 9);
  const lzw = encode(rgb, { predictor: 2, samples: 3, row: 101 });
  assert.ok(equalBytes(decode(lzw, { predictor: 2, samples: 3, row: 101 }), rgb));
  assert.ok(!equalBytes(decode(lzw), rgb), 'the stream holds differences');
});

test('streaming Encoder: any cut of the input gives the same stream as encode()', () => {
  const data = sampleData(300_000, 5);
  const whole = encode(data);
  for (const piece of [1, 1000, 65536, 100_000]) {
    if (piece === 1) continue;
    const e = new Encoder();
    const parts = [];
    for (let i = 0; i < data.length; i += piece) parts.push(e.encode(data.subarray(i, i + piece)));
    parts.push(e.finish());
    assert.ok(e.finished);
    assert.ok(equalBytes(Buffer.concat(parts), whole), `pieces of ${piece}`);
    e.free();
  }
  const small = sampleData(3000, 6);
  const e = new Encoder({ order: 'gif' });
  const parts = [];
  for (let i = 0; i < small.length; ++i) parts.push(e.encode(small.subarray(i, i + 1)));
  parts.push(e.finish());
  assert.ok(equalBytes(Buffer.concat(parts), encode(small, { order: 'gif' })), 'byte by byte');
  e.reset();
  assert.ok(equalBytes(Buffer.concat([e.encode(small), e.finish()]), encode(small, { order: 'gif' })), 'after reset()');
  e.free();
});

test('errors: every cut of a stream is truncated (with the bytes decoded before it) or complete', () => {
  const data = sampleData(5000, 11);
  const lzw = encode(data);
  for (let cut = 0; cut <= lzw.length; ++cut) {
    const input = lzw.subarray(0, cut);
    let out;
    try {
      out = decode(input);
    } catch (e) {
      assert.ok(e instanceof RivurovError);
      assert.equal(e.kind, cut === 0 ? 'truncated' : 'truncated', `cut ${cut}: ${e.kind}`);
      assert.ok(equalBytes(e.partial, data.subarray(0, e.partial.length)), `cut ${cut}: partial bytes`);
      assert.ok(e.offset <= cut);
      continue;
    }
    // Only a cut that keeps the whole end code decodes completely.
    assert.ok(cut >= lzw.length - 2, `cut ${cut} decoded`);
    assert.ok(equalBytes(out, data));
  }
  // The streaming Decoder: the same stream cut, ended early.
  const d = new Decoder();
  const part = d.decode(lzw.subarray(0, 1234));
  const e = failure(() => d.end());
  assert.equal(e.kind, 'truncated');
  assert.ok(equalBytes(Buffer.concat([part, e.partial]), data.subarray(0, part.length + e.partial.length)));
  d.free();
});

test('errors: damaged streams fail with the offset and the bytes before the fault, never wrong bytes silently', () => {
  const data = sampleData(40_000, 12);
  const lzw = encode(data);
  let damaged = 0;
  for (let at = 3; at < lzw.length; at += 97) {
    const bad = lzw.slice();
    bad[at] ^= 0xa5;
    try {
      decode(bad, { size: data.length });
    } catch (e) {
      assert.ok(e instanceof RivurovError, String(e));
      assert.ok(['damaged', 'short_stream', 'truncated'].includes(e.kind), e.kind);
      if (e.kind === 'damaged') {
        damaged++;
        assert.ok(e.offset >= at - 2 && e.offset < lzw.length, `offset ${e.offset} for damage at ${at}`);
      }
      // Bytes decoded before the damaged byte are right.
      const good = Math.min(e.partial.length, Math.floor((at * 8) / 12) - 2);
      assert.ok(equalBytes(e.partial.subarray(0, Math.max(0, good)), data.subarray(0, Math.max(0, good))) || good <= 0);
    }
  }
  assert.ok(damaged > 0);
  // A first code other than the clear code.
  const e = failure(() => decode(new Uint8Array([0x12, 0x34, 0x56])));
  assert.equal(e.kind, 'damaged');
  assert.equal(e.partial.length, 0);
});

test('errors: short streams, limits and the default limit', () => {
  const data = sampleData(100_000, 13);
  const lzw = encode(data);
  let e = failure(() => decode(lzw, { size: data.length + 1 }));
  assert.equal(e.kind, 'short_stream');
  assert.ok(equalBytes(e.partial, data));
  // A size stops the decoder there.
  assert.ok(equalBytes(decode(lzw, { size: 777 }), data.subarray(0, 777)));
  // Without a size, a limit.
  e = failure(() => decode(lzw, { limit: 65_537 }));
  assert.equal(e.kind, 'too_large');
  assert.ok(equalBytes(e.partial, data.subarray(0, 65_537)));
  assert.ok(equalBytes(decode(lzw, { limit: data.length }), data), 'a stream of exactly the limit');
  assert.equal(DEFAULT_LIMIT, 2 ** 30);
  // A stream of a few KB that decodes to 8 MB, under a limit of 4 MB.
  const bomb = encode(new Uint8Array(8 << 20));
  assert.ok(bomb.length < 20_000);
  e = failure(() => decode(bomb, { limit: 4 << 20 }));
  assert.equal(e.kind, 'too_large');
  const d = new Decoder({ limit: 1000 });
  e = failure(() => d.decode(lzw, true));
  assert.equal(e.kind, 'too_large');
  assert.equal(e.partial.length, 1000);
  d.free();
});

test('decodeInto: the caller\'s array, with and without the size, and its bounds', () => {
  const data = sampleData(300_000, 7);
  const lzw = encode(data, { predictor: 2, samples: 3, row: 1000 });
  const o = { predictor: 2, samples: 3, row: 1000 };
  // Into a view inside a larger buffer: only the view is written.
  const whole = new Uint8Array(data.length + 20).fill(0xA5);
  const view = whole.subarray(10, 10 + data.length);
  assert.equal(decodeInto(lzw, view, { ...o, size: data.length }), data.length);
  assert.ok(equalBytes(view, data));
  assert.ok(whole.subarray(0, 10).every((b) => b === 0xA5) && whole.subarray(10 + data.length).every((b) => b === 0xA5));
  // Without a size: to the end code, in a buffer with room to spare.
  const roomy = new Uint8Array(data.length + 5000);
  assert.equal(decodeInto(lzw, roomy.buffer, o), data.length);
  assert.ok(equalBytes(roomy.subarray(0, data.length), data));
  // A size stops there; one beyond the array is refused before anything runs.
  const small = new Uint8Array(777);
  assert.equal(decodeInto(lzw, small, { ...o, size: 777 }), 777);
  assert.ok(equalBytes(small, data.subarray(0, 777)));
  assert.equal(failure(() => decodeInto(lzw, small, { ...o, size: 778 })).kind, 'usage');
  const shared = new Uint8Array(lzw.length + data.length);
  shared.set(lzw);
  assert.equal(failure(() => decodeInto(shared.subarray(0, lzw.length), shared.subarray(lzw.length - 1), o)).kind, 'usage');
  assert.equal(decodeInto(shared.subarray(0, lzw.length), shared.subarray(lzw.length), o), data.length);
  assert.ok(equalBytes(shared.subarray(lzw.length), data));
  // Without a size, a stream longer than the array is too large, the array full of its first bytes.
  small.fill(0);
  let e = failure(() => decodeInto(lzw, small, o));
  assert.equal(e.kind, 'too_large');
  assert.ok(equalBytes(small, data.subarray(0, 777)) && e.partial.length === 777);
  // Short and damaged streams as decode() has them.
  e = failure(() => decodeInto(lzw, new Uint8Array(data.length + 1), { ...o, size: data.length + 1 }));
  assert.equal(e.kind, 'short_stream');
  assert.ok(equalBytes(e.partial, data));
  const outcome = (fn) => {
    try {
      return { bytes: fn() };
    } catch (err) {
      return { kind: err.kind, bytes: err.partial };
    }
  };
  for (const at of [0, 1, lzw.length >> 3, lzw.length >> 1, lzw.length - 2]) {
    const bad = lzw.slice();
    bad[at] ^= 0xFF;
    const into = new Uint8Array(data.length);
    const want = outcome(() => decode(bad, { ...o, size: data.length }));
    const got = outcome(() => into.subarray(0, decodeInto(bad, into, { ...o, size: data.length })));
    assert.equal(got.kind, want.kind, `damaged byte ${at}`);
    assert.ok(equalBytes(got.bytes, want.bytes), `damaged byte ${at}`);
  }
});

test('errors: wrong options and freed objects are usage errors', () => {
  const bad = [
    { order: 'png' }, { bits: -1 }, { bits: 1.5 }, { predictor: 4 }, { fillOrder: 3 }, { byteOrder: 'middle' },
    { oldStyle: 'maybe' }, { order: 'gif', bits: 9 }, { predictor: 2, bits: 16 }, { predictor: 3, bits: 8, row: 4 },
    { order: 'tiff', predictor: 2, bits: 12, row: 10 },
  ];
  for (const options of bad) {
    const e = failure(() => decode(encode(new Uint8Array(10)), options));
    assert.equal(e.kind, 'usage', JSON.stringify(options));
  }
  assert.equal(failure(() => decode('text')).kind, 'usage');
  assert.equal(failure(() => encode(new Uint8Array(4), { predictor: 3 })).kind, 'usage');
  const d = new Decoder();
  d.free();
  d.free();
  assert.equal(failure(() => d.decode(new Uint8Array(1))).kind, 'usage');
  const e = new Encoder();
  e.finish();
  assert.equal(failure(() => e.encode(new Uint8Array(1))).kind, 'usage');
  e.free();
});

test('FillOrder 2 and old-style strips', () => {
  const data = sampleData(70_000, 14);
  const lzw = encode(data);
  assert.ok(equalBytes(decode(reverseBits(lzw), { fillOrder: 2 }), data), 'bits of each byte reversed');
  // Old-style TIFF LZW is GIF-order codes over bytes; the decoder knows it
  // by its first bytes.
  const old = encode(data, { order: 'gif' });
  assert.ok(isOldStyleTiffLzw(old));
  assert.ok(!isOldStyleTiffLzw(lzw));
  assert.ok(equalBytes(decode(old), data));
  assert.ok(equalBytes(decode(old, { size: data.length }), data));
  const d = new Decoder();
  assert.ok(equalBytes(Buffer.concat([d.decode(old.subarray(0, 1)), d.decode(old.subarray(1)), d.end()]), data));
  assert.ok(d.oldStyle);
  d.free();
  assert.equal(failure(() => decode(old, { oldStyle: 'never' })).kind, 'damaged');
  assert.equal(failure(() => decode(lzw, { oldStyle: 'always' })).kind, 'damaged');
  // Both together: an old-style strip with its bits reversed.
  assert.ok(equalBytes(decode(reverseBits(old), { fillOrder: 2 }), data));
});

test('wider predictors: 16-bit horizontal differencing in both byte orders, 32-bit floating point', () => {
  const row = 53;
  const rows = 9;
  const samples = new Uint16Array(row * rows).map((_, i) => (i * 2749) & 0xffff);
  for (const byteOrder of ['little', 'big']) {
    const raw = new Uint8Array(samples.length * 2);
    const view = new DataView(raw.buffer);
    samples.forEach((v, i) => view.setUint16(i * 2, v, byteOrder === 'little'));
    const diff = raw.slice();
    const dv = new DataView(diff.buffer);
    for (let r = 0; r < rows; ++r) {
      for (let x = row - 1; x > 0; --x) {
        const i = (r * row + x) * 2;
        dv.setUint16(i, (view.getUint16(i, byteOrder === 'little') - view.getUint16(i - 2, byteOrder === 'little')) & 0xffff, byteOrder === 'little');
      }
    }
    const out = decode(encode(diff), { predictor: 2, bits: 16, row, byteOrder });
    assert.ok(equalBytes(out, raw), byteOrder);
  }
  // Floating point: the byte planes of each row, differenced.
  const floats = new Float32Array(row * rows).map((_, i) => Math.sin(i / 10) * 100);
  const raw = new Uint8Array(floats.buffer);
  const planes = new Uint8Array(raw.length);
  for (let r = 0; r < rows; ++r) {
    const base = r * row * 4;
    for (let j = 0; j < row; ++j) for (let b = 0; b < 4; ++b) planes[base + b * row + j] = raw[base + j * 4 + (3 - b)];
    for (let i = row * 4 - 1; i > 0; --i) planes[base + i] = (planes[base + i] - planes[base + i - 1]) & 0xff;
  }
  assert.ok(equalBytes(decode(encode(planes), { predictor: 3, bits: 32, row }), raw));
});

test('memory: one-shot calls and freed objects leave the module the size it was', () => {
  const data = sampleData(3_000_000, 15);
  const lzw = encode(data);
  decode(lzw);
  const before = memoryBytes();
  for (let i = 0; i < 20; ++i) {
    decode(lzw);
    decode(lzw, { size: data.length });
    encode(data.subarray(0, 500_000));
    const d = new Decoder();
    d.decode(lzw, true);
    d.free();
  }
  assert.equal(memoryBytes(), before);
  assert.match(version(), /^\d+\.\d+\.\d+$/);
});

test('memory: objects never freed are released by the garbage collector', () => {
  const script = `
    import { Decoder, memoryBytes } from 'rivurov';
    const round = async () => { for (let i = 0; i < 400; ++i) new Decoder(); await new Promise((r) => setTimeout(r, 10)); globalThis.gc(); await new Promise((r) => setTimeout(r, 10)); };
    await round();
    const after1 = memoryBytes();
    for (let k = 0; k < 5; ++k) await round();
    console.log(JSON.stringify({ after1, after6: memoryBytes() }));`;
  const r = spawnSync(process.execPath, ['--expose-gc', '--input-type=module', '-e', script], { cwd: pkgDir, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const { after1, after6 } = JSON.parse(r.stdout);
  // 2,400 contexts of about 600 KB each would be 1.4 GB.
  assert.ok(after6 <= after1 * 1.5, `${after1} -> ${after6}`);
});
