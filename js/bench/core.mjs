// The benchmark's measuring, the same in Node and in the browser: every
// decoder on every strip, checked against rivurov's bytes, timed in rounds
// (decoders in a new random order each round), the median of the rounds.

const now = () => performance.now();

function shuffled(list, seed) {
  const a = list.slice();
  let x = seed * 2654435761 >>> 0 || 1;
  for (let i = a.length - 1; i > 0; --i) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    const j = x % (i + 1);
    [a[i], a[j]] = [a[j], a[i]];
  }
  return a;
}

function same(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// decoders: { name: async (lzw, size) => Uint8Array }, the first the reference.
// vectors: [{ name, kind, lzw, size }]. Returns per vector and decoder the
// median milliseconds of one decode (null where the decoder failed or
// gave other bytes, with the reason).
export async function measure(decoders, vectors, { rounds = 5, budget = 25, log = () => {} } = {}) {
  const names = Object.keys(decoders);
  const results = [];
  for (const v of vectors) {
    const ref = await decoders[names[0]](v.lzw, v.size);
    const usable = [];
    const notes = {};
    for (const name of names) {
      try {
        const out = await decoders[name](v.lzw, v.size);
        if (same(out.subarray ? out.subarray(0, v.size) : out, ref) && out.length >= v.size) usable.push(name);
        else notes[name] = `other bytes (${out.length} of ${v.size})`;
      } catch (e) {
        notes[name] = `failed: ${String(e?.message ?? e).slice(0, 60)}`;
      }
    }
    const times = Object.fromEntries(usable.map((n) => [n, []]));
    for (let r = 0; r < rounds; ++r) {
      for (const name of shuffled(usable, r * 31 + results.length)) {
        const fn = decoders[name];
        let calls = 0;
        const t0 = now();
        let t = t0;
        do {
          await fn(v.lzw, v.size);
          calls++;
          t = now();
        } while (t - t0 < budget);
        times[name].push((t - t0) / calls);
      }
    }
    const ms = {};
    for (const name of names) {
      if (!times[name]) { ms[name] = null; continue; }
      const s = times[name].sort((a, b) => a - b);
      ms[name] = s[s.length >> 1];
    }
    results.push({ name: v.name, kind: v.kind, size: v.size, input: v.lzw.length, ms, notes });
    log(`${v.name}: ${names.map((n) => `${n} ${ms[n] === null ? '-' : (v.size / ms[n] / 1e3).toFixed(0)}`).join(', ')}`);
  }
  return results;
}

// For --breakdown: no decoding, only what every decoder here does last,
// handing out a new array of the strip's size holding its bytes (rivurov's,
// found once, at the check before the timing), to show what that alone
// costs where the output is new memory each call.
export function freshArray(decode) {
  const decoded = new Map();
  return (lzw, size) => {
    if (!decoded.has(lzw)) decoded.set(lzw, decode(lzw, size));
    const out = new Uint8Array(size);
    out.set(decoded.get(lzw));
    return out;
  };
}

// decodeInto() into one buffer per strip size, made once and reused, as a
// reader that decodes strip after strip into its image buffer does.
export function intoReused(decodeInto) {
  const buffers = new Map();
  return (lzw, size) => {
    let out = buffers.get(size);
    if (!out) buffers.set(size, (out = new Uint8Array(size)));
    decodeInto(lzw, out, { size });
    return out;
  };
}

// Every decoder of the run, keyed by its column, the same in Node and in
// the browser: rivurov's two calls, the peers (geotiff.js's decoder takes
// the strip's ArrayBuffer from `buffers`), and with `breakdown` the fresh
// array.
export function decoderSet({ decode, decodeInto, geotiff, buffers, UTIF, decompress, breakdown }) {
  const decoders = {
    rivurov: (lzw, size) => decode(lzw, { size }),
    'rivurov decodeInto': intoReused(decodeInto),
    'geotiff.js': (lzw) => new Uint8Array(geotiff.decodeBlock(buffers.get(lzw))),
    utif2: (lzw, size) => { const out = new Uint8Array(size); UTIF.decode._decodeLZW(lzw, 0, lzw.length, out, 0, 8); return out; },
    'lzw-tiff-decoder': (lzw, size) => decompress(lzw, size),
  };
  if (breakdown) decoders['fresh array'] = freshArray(decoders.rivurov);
  return decoders;
}

// Per class: MB/s (bytes of all its strips over their summed times, for the
// strips every decoder read) and rivurov's ratio to each peer.
export function table(results, names, title) {
  const classes = [...new Set(results.map((r) => r.kind))].sort();
  const rows = [];
  const mbs = (bytes, ms) => (ms > 0 ? bytes / ms / 1e3 : 0);
  for (const kind of [...classes, 'all']) {
    const rs = results.filter((r) => (kind === 'all' || r.kind === kind));
    const row = { kind, strips: rs.length, bytes: rs.reduce((a, r) => a + r.size, 0) };
    for (const n of names) {
      const ok = rs.filter((r) => r.ms[n] !== null && r.ms[names[0]] !== null);
      row[n] = mbs(ok.reduce((a, r) => a + r.size, 0), ok.reduce((a, r) => a + r.ms[n], 0));
      row[`${n}:ref`] = mbs(ok.reduce((a, r) => a + r.size, 0), ok.reduce((a, r) => a + r.ms[names[0]], 0));
      row[`${n}:failed`] = rs.length - ok.length;
    }
    rows.push(row);
  }
  // decodeInto against native too: the speed a reader that reuses its buffer gets.
  const into = names.includes('rivurov decodeInto') && names.includes('native');
  const head = ['class', 'strips', 'MB', ...names.map((n) => `${n} MB/s`), ...names.slice(1).map((n) => `x ${n}`),
    ...(into ? ['decodeInto x native'] : [])];
  const lines = [`${title}`, '', `| ${head.join(' | ')} |`, `| ${head.map(() => '---').join(' | ')} |`];
  for (const row of rows) {
    const cells = [row.kind, String(row.strips), (row.bytes / 1e6).toFixed(2)];
    for (const n of names) cells.push(row[n] ? `${row[n].toFixed(0)}${row[`${n}:failed`] ? ` (${row[`${n}:failed`]} failed)` : ''}` : '-');
    for (const n of names.slice(1)) cells.push(row[n] ? (row[`${n}:ref`] / row[n]).toFixed(2) : '-');
    if (into) cells.push(row.native && row['rivurov decodeInto'] ? (row['rivurov decodeInto'] / row.native).toFixed(2) : '-');
    lines.push(`| ${cells.join(' | ')} |`);
  }
  return lines.join('\n');
}
