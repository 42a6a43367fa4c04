// The benchmark in the browser (bundled by bench/bench.mjs into build/).
import { decode, decodeInto, whenReady } from 'rivurov';
import GeotiffLzw from '../node_modules/geotiff/dist-module/compression/lzw.js';
import UTIF from 'utif2';
import { decompress } from 'lzw-tiff-decoder';
import { decoderSet, measure } from './core.mjs';

window.runBench = async (list, rounds, budget, breakdown) => {
  await whenReady();
  const geotiff = new GeotiffLzw({ tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 });
  const buffers = new Map();
  const vectors = [];
  for (const v of list) {
    const buf = await (await fetch(`/corpus/${v.name}.lzw`)).arrayBuffer();
    const lzw = new Uint8Array(buf);
    buffers.set(lzw, buf.slice(0));
    vectors.push({ ...v, lzw });
  }
  const decoders = decoderSet({ decode, decodeInto, geotiff, buffers, UTIF, decompress, breakdown });
  return measure(decoders, vectors, { rounds, budget, log: (l) => console.log(l) });
};
