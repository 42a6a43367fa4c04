// Used by the Node and the browser tests alike: read every image of a TIFF
// through geotiff.js, compare, and make the TIFFs that no writer at hand
// makes (old-style LZW strips) or that are broken on purpose.

// Every image of a file, every sample as bytes.
export async function readAll(GeoTIFF, buffer, options = {}) {
  const tiff = await GeoTIFF.fromArrayBuffer(buffer.slice(0));
  const count = await tiff.getImageCount();
  const images = [];
  for (let i = 0; i < count; ++i) {
    const image = await tiff.getImage(i);
    const rasters = await image.readRasters(options);
    images.push({
      width: image.getWidth(),
      height: image.getHeight(),
      samples: rasters.map((r) => new Uint8Array(r.buffer, r.byteOffset, r.byteLength).slice()),
    });
  }
  return images;
}

// null when the images are the same, else what differs.
export function differ(a, b) {
  if (a.length !== b.length) return `${a.length} images against ${b.length}`;
  for (let i = 0; i < a.length; ++i) {
    const x = a[i];
    const y = b[i];
    if (x.width !== y.width || x.height !== y.height) return `image ${i}: ${x.width}x${x.height} against ${y.width}x${y.height}`;
    if (x.samples.length !== y.samples.length) return `image ${i}: ${x.samples.length} samples against ${y.samples.length}`;
    for (let s = 0; s < x.samples.length; ++s) {
      const p = x.samples[s];
      const q = y.samples[s];
      if (p.length !== q.length) return `image ${i} sample ${s}: ${p.length} bytes against ${q.length}`;
      for (let k = 0; k < p.length; ++k) {
        if (p[k] !== q[k]) return `image ${i} sample ${s}: byte ${k} is ${p[k]}, not ${q[k]}`;
      }
    }
  }
  return null;
}

// A little-endian TIFF of one 8-bit grey image, its strips given as they
// are to be stored (already compressed), with Compression 5.
export function grayTiff(width, height, rowsPerStrip, strips, extraTags = []) {
  const tags = [
    [256, 4, [width]], [257, 4, [height]], [258, 3, [8]], [259, 3, [5]], [262, 3, [1]],
    [273, 4, null], [277, 3, [1]], [278, 4, [rowsPerStrip]], [279, 4, strips.map((s) => s.length)], [284, 3, [1]],
    ...extraTags,
  ].sort((p, q) => p[0] - q[0]);
  const ifdSize = 2 + tags.length * 12 + 4;
  const outside = (t) => (t[2] ?? strips).length * (t[1] === 3 ? 2 : 4) > 4;
  let extra = 8 + ifdSize;
  const places = new Map();
  for (const t of tags) {
    if (outside(t)) {
      places.set(t[0], extra);
      extra += (t[2] ?? strips).length * (t[1] === 3 ? 2 : 4);
    }
  }
  const dataStart = extra;
  const offsets = [];
  let at = dataStart;
  for (const s of strips) {
    offsets.push(at);
    at += s.length;
  }
  const out = new Uint8Array(at);
  const v = new DataView(out.buffer);
  out.set([0x49, 0x49, 42, 0]);
  v.setUint32(4, 8, true);
  v.setUint16(8, tags.length, true);
  tags.forEach((t, i) => {
    const values = t[2] ?? offsets;
    const e = 10 + i * 12;
    v.setUint16(e, t[0], true);
    v.setUint16(e + 2, t[1], true);
    v.setUint32(e + 4, values.length, true);
    const size = t[1] === 3 ? 2 : 4;
    const base = outside(t) ? places.get(t[0]) : e + 8;
    if (outside(t)) v.setUint32(e + 8, base, true);
    values.forEach((x, k) => (size === 2 ? v.setUint16(base + k * 2, x, true) : v.setUint32(base + k * 4, x, true)));
  });
  v.setUint32(10 + tags.length * 12, 0, true);
  strips.forEach((s, i) => out.set(s, offsets[i]));
  return out.buffer;
}

// Grey pixels with smooth parts, edges and noise.
export function grayPixels(width, height) {
  const out = new Uint8Array(width * height);
  let x = 12345;
  for (let i = 0; i < out.length; ++i) {
    x = (x * 1103515245 + 12345) >>> 0;
    const col = i % width;
    const row = Math.floor(i / width);
    out[i] = ((col * 3 + row * 2) ^ (((col >> 3) + (row >> 3)) & 1 ? 0xff : 0) ^ (x >>> 29)) & 0xff;
  }
  return out;
}

// A grey image whose strips are old-style LZW (GIF-order codes over
// bytes), made with rivurov's GIF-order encoder.
export function oldStyleTiff(encode, width = 71, height = 45, rowsPerStrip = 8) {
  const pixels = grayPixels(width, height);
  const strips = [];
  for (let y = 0; y < height; y += rowsPerStrip) {
    strips.push(encode(pixels.subarray(y * width, Math.min(height, y + rowsPerStrip) * width), { order: 'gif', bits: 8 }));
  }
  return { tiff: grayTiff(width, height, rowsPerStrip, strips), pixels };
}

// The same file with invalid codes written into strip `index` (all ones
// from its third byte: at 9 bits, codes far beyond the table).
export async function damaged(GeoTIFF, buffer, index = 1) {
  const tiff = await GeoTIFF.fromArrayBuffer(buffer.slice(0));
  const image = await tiff.getImage(0);
  const dir = image.fileDirectory;
  const tiled = !dir.hasTag('StripOffsets');
  const offset = await dir.loadValueIndexed(tiled ? 'TileOffsets' : 'StripOffsets', index);
  const count = await dir.loadValueIndexed(tiled ? 'TileByteCounts' : 'StripByteCounts', index);
  const out = new Uint8Array(buffer.slice(0));
  out.fill(0xff, offset + 2, offset + Math.min(count, 12));
  return out.buffer;
}
