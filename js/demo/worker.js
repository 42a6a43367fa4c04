// The demo's worker: decodes one file with rivurov (or, for the time beside
// it, with geotiff.js's own LZW decoder) and hands back RGBA pixels.
//
// The listener is set before the libraries load: a module worker's first
// message goes to whoever listens when it arrives.
const libraries = Promise.all([import('geotiff'), import('rivurov'), import('rivurov/geotiff'), import('./gif.js')]);
let GeoTIFF;
let decodeGifImage;
let RivurovError;
let whenReady;
let decoderParameters;
let firstGifImage;
let interlacedRows;

function words(e) {
  if (!RivurovError || !(e instanceof RivurovError)) return e?.message ?? String(e);
  const before = `${e.partial.length.toLocaleString()} bytes were decoded before it`;
  switch (e.kind) {
    case 'damaged': return `the LZW data is damaged: an invalid code at byte ${e.offset.toLocaleString()} of the stream (${before}).`;
    case 'truncated': return `the LZW data ends early, after ${e.offset.toLocaleString()} bytes, without its end code (${before}).`;
    case 'short_stream': return `the LZW data holds fewer bytes than the image needs (${before}).`;
    case 'too_large': return `the LZW data decodes to more than the image can hold (${before}).`;
    default: return e.message.replace(/^rivurov: /, '');
  }
}

async function tiff(bytes, decoder) {
  await whenReady();
  if (decoder === 'rivurov') GeoTIFF.addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters);
  const file = await GeoTIFF.fromArrayBuffer(bytes);
  const image = await file.getImage(0);
  const width = image.getWidth();
  const height = image.getHeight();
  const compression = image.fileDirectory.getValue('Compression');
  const bits = image.getBitsPerSample();
  const samples = image.getSamplesPerPixel();
  const t0 = performance.now();
  let rgba;
  if (bits === 8 && image.fileDirectory.getValue('PhotometricInterpretation') !== 5) {
    const rgb = await image.readRGB({ interleave: true, enableAlpha: true });
    const n = width * height;
    const per = rgb.length / n;
    rgba = new Uint8ClampedArray(n * 4);
    for (let i = 0; i < n; ++i) {
      rgba[i * 4] = rgb[i * per];
      rgba[i * 4 + 1] = rgb[i * per + 1];
      rgba[i * 4 + 2] = rgb[i * per + 2];
      rgba[i * 4 + 3] = per === 4 ? rgb[i * per + 3] : 255;
    }
  } else {
    // Wider samples: the first one, scaled to grey.
    const [band] = await image.readRasters({ samples: [0] });
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of band) { if (v < lo) lo = v; if (v > hi) hi = v; }
    const scale = hi > lo ? 255 / (hi - lo) : 0;
    rgba = new Uint8ClampedArray(width * height * 4);
    band.forEach((v, i) => { const g = (v - lo) * scale; rgba.set([g, g, g, 255], i * 4); });
  }
  const ms = performance.now() - t0;
  const what = compression === 5 ? 'LZW' : `compression ${compression} (not LZW: both use geotiff.js's decoder)`;
  return { kind: 'tiff', width, height, rgba, ms, description: `TIFF, ${width} × ${height}, ${samples} × ${bits}-bit samples, ${what}.` };
}

async function gif(bytes) {
  await whenReady();
  const image = firstGifImage(new Uint8Array(bytes));
  const pixels = image.width * image.height;
  const t0 = performance.now();
  const { indices, codeSize } = decodeGifImage(image.data, { pixels });
  const ms = performance.now() - t0;
  const rows = image.interlaced ? interlacedRows(image.height) : null;
  const rgba = new Uint8ClampedArray(pixels * 4);
  for (let r = 0; r < image.height; ++r) {
    const y = rows ? rows[r] : r;
    for (let x = 0; x < image.width; ++x) {
      const i = indices[r * image.width + x];
      const o = (y * image.width + x) * 4;
      rgba[o] = image.palette[i * 3] ?? 0;
      rgba[o + 1] = image.palette[i * 3 + 1] ?? 0;
      rgba[o + 2] = image.palette[i * 3 + 2] ?? 0;
      rgba[o + 3] = i === image.transparent ? 0 : 255;
    }
  }
  return {
    kind: 'gif', width: image.width, height: image.height, rgba, ms,
    description: `GIF, ${image.width} × ${image.height}, LZW code size ${codeSize}${image.interlaced ? ', interlaced' : ''} (the first image).`,
  };
}

self.onmessage = async (e) => {
  const { bytes, decoder } = e.data;
  try {
    const [geotiff, rivurov, plugin, container] = await libraries;
    GeoTIFF = geotiff;
    ({ decodeGifImage, RivurovError, whenReady } = rivurov);
    ({ decoderParameters } = plugin);
    ({ firstGifImage, interlacedRows } = container);
    const head = new Uint8Array(bytes, 0, Math.min(4, bytes.byteLength));
    const isGif = head[0] === 0x47 && head[1] === 0x49 && head[2] === 0x46;
    const isTiff = (head[0] === 0x49 && head[1] === 0x49) || (head[0] === 0x4d && head[1] === 0x4d);
    if (!isGif && !isTiff) throw new Error('this is neither a TIFF nor a GIF file.');
    const result = isGif ? await gif(bytes) : await tiff(bytes, decoder);
    self.postMessage(result, [result.rgba.buffer]);
  } catch (err) {
    self.postMessage({ error: words(err) });
  }
};
