// rivurov's LZW decoder for geotiff.js (Compression = 5).
//
//   import { addDecoder } from 'geotiff';
//   import { decoderParameters } from 'rivurov/geotiff';
//   addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters);
//
// geotiff.js applies the predictor; the decoder gives the strip's or tile's
// bytes as stored. decoderParameters adds what geotiff.js's own parameters
// lack: FillOrder (strips whose bytes hold their bits in reverse order) and
// the image height, so that the last strip of an image may be shorter and
// any other short strip is an error. Old-style LZW strips (written by
// libtiff before 1991) are recognised by their first bytes and read too.
import { BaseDecoder } from 'geotiff';
import { decode, RivurovError, whenReady } from 'rivurov';

function list(value) {
  if (Array.isArray(value)) return value;
  if (ArrayBuffer.isView(value)) return Array.from(value);
  return [value ?? 1];
}

/** geotiff.js decoder parameters for a file directory, with FillOrder and the image height. */
export async function decoderParameters(fileDirectory) {
  const tiled = !fileDirectory.hasTag('StripOffsets');
  const imageHeight = await fileDirectory.loadValue('ImageLength');
  const rowsPerStrip = tiled ? undefined : await fileDirectory.loadValue('RowsPerStrip');
  const bitsPerSample = await fileDirectory.loadValue('BitsPerSample');
  return {
    tileWidth: await fileDirectory.loadValue(tiled ? 'TileWidth' : 'ImageWidth'),
    tileHeight: tiled ? await fileDirectory.loadValue('TileLength') : Math.min(rowsPerStrip || imageHeight, imageHeight),
    planarConfiguration: (await fileDirectory.loadValue('PlanarConfiguration')) ?? 1,
    bitsPerSample: ArrayBuffer.isView(bitsPerSample) ? Array.from(bitsPerSample) : bitsPerSample,
    predictor: (await fileDirectory.loadValue('Predictor')) || 1,
    samplesPerPixel: (await fileDirectory.loadValue('SamplesPerPixel')) || 1,
    fillOrder: (await fileDirectory.loadValue('FillOrder')) || 1,
    imageHeight,
    tiled,
  };
}

/** The bytes one block decodes to: [full size, size of the image's last strip]. */
function blockSizes(p) {
  const bits = list(p.bitsPerSample);
  const planar = p.planarConfiguration === 2;
  const samples = planar ? 1 : Math.max(p.samplesPerPixel ?? 1, bits.length);
  const bitsPerPixel = planar ? bits[0]
    : bits.length >= samples ? bits.slice(0, samples).reduce((a, b) => a + b, 0) : bits[0] * samples;
  const rowBytes = Math.ceil((p.tileWidth * bitsPerPixel) / 8);
  let height = p.tileHeight;
  if (!p.tiled && p.imageHeight) height = Math.min(height, p.imageHeight);
  const full = rowBytes * height;
  let last = -1; // not known
  if (p.tiled === false && p.imageHeight) last = rowBytes * (p.imageHeight % height || height);
  return { full, last, rowBytes };
}

export default class RivurovLzwDecoder extends BaseDecoder {
  /** @param {ArrayBuffer} buffer the strip or tile as stored */
  async decodeBlock(buffer) {
    await whenReady();
    const p = this.parameters;
    const { full, last, rowBytes } = blockSizes(p);
    let out;
    try {
      out = decode(new Uint8Array(buffer), { size: full, fillOrder: p.fillOrder === 2 ? 2 : 1 });
    } catch (e) {
      if (!(e instanceof RivurovError) || !(e.kind === 'short_stream' || e.kind === 'truncated')) throw e;
      // The image's last strip holds only the rows left; without the image
      // height, a stream that ends cleanly after whole rows is taken as one.
      const n = e.partial.length;
      const lastStrip = last >= 0 ? n === last : e.kind === 'short_stream' && n > 0 && n % rowBytes === 0;
      if (!lastStrip) throw e;
      out = e.partial;
    }
    if (out.byteOffset === 0 && out.byteLength === out.buffer.byteLength) return out.buffer;
    return out.slice().buffer;
  }
}

/**
 * A Worker for geotiff.js's Pool that decodes LZW with rivurov (and
 * everything else with geotiff.js):
 *   new Pool(n, () => createWorker())
 * In Node, pass a Worker class that takes module URLs (npm web-worker).
 */
export function createWorker(WorkerClass = globalThis.Worker) {
  if (typeof WorkerClass !== 'function') {
    throw new RivurovError('usage', 'rivurov: createWorker needs a Worker class (in Node: npm web-worker)');
  }
  // Spelled out for bundlers that find workers by new Worker(new URL(...)).
  if (WorkerClass === globalThis.Worker) return new Worker(new URL('./geotiff-worker.js', import.meta.url), { type: 'module' });
  return new WorkerClass(new URL('./geotiff-worker.js', import.meta.url), { type: 'module' });
}
