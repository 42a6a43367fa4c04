// The Node comparisons of test/geotiff.test.mjs, in the browser: bundled by
// esbuild into build/browser-compare.js, run by test/browser/browser.test.mjs.
import * as GeoTIFF from 'geotiff';
import { encode } from 'rivurov';
import { decoderParameters } from 'rivurov/geotiff';
import { readAll, differ, oldStyleTiff, damaged } from '../../shared/tiffs.mjs';

// See test/geotiff.test.mjs: geotiff.js undoes 16-bit Predictor 2 in the host's byte order.
const hostOrderPredictor = new Set(['grey16-predictor-be.tif']);

async function get(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
  return r.arrayBuffer();
}

async function sources(file) {
  const images = [];
  for (const name of file.sources) images.push(...(await readAll(GeoTIFF, await get(`/fixtures/raw/${name}`))));
  return images;
}

window.runComparisons = async () => {
  const results = [];
  const check = async (name, fn) => {
    try {
      const message = await fn();
      results.push({ name, ok: !message, message: message || '' });
    } catch (e) {
      results.push({ name, ok: false, message: String(e?.stack ?? e) });
    }
  };
  const files = await (await fetch('/fixtures/MANIFEST.json')).json();
  const own = new Map();
  for (const file of files.filter((f) => f.geotiffOwnDecoder)) {
    own.set(file.name, await readAll(GeoTIFF, await get(`/fixtures/${file.name}`)));
  }
  GeoTIFF.addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters);
  for (const file of files) {
    await check(file.name, async () => {
      const ours = await readAll(GeoTIFF, await get(`/fixtures/${file.name}`));
      if (own.has(file.name)) {
        const d = differ(ours, own.get(file.name));
        if (d) return `against geotiff.js's decoder: ${d}`;
      }
      if (!hostOrderPredictor.has(file.name)) {
        const d = differ(ours, await sources(file));
        if (d) return `against the uncompressed source: ${d}`;
      }
      return null;
    });
  }
  const pool = new GeoTIFF.Pool(2, () => new Worker('/build/browser-geotiff-worker.js', { type: 'module' }));
  for (const file of files) {
    await check(`${file.name} in the worker Pool`, async () => {
      const pooled = await readAll(GeoTIFF, await get(`/fixtures/${file.name}`), { pool });
      return differ(pooled, hostOrderPredictor.has(file.name) ? own.get(file.name) : await sources(file));
    });
  }
  for (const name of ['grey-strips.tif', 'rgb-tiles.tif', 'grey16-predictor.tif', 'grey-fillorder2.tif']) {
    for (const where of ['main thread', 'worker Pool']) {
      await check(`damaged ${name}, ${where}`, async () => {
        const bad = await damaged(GeoTIFF, await get(`/fixtures/${name}`));
        try {
          await readAll(GeoTIFF, bad, where === 'worker Pool' ? { pool } : {});
        } catch (e) {
          return /damaged LZW stream/.test(e.message) ? null : `another error: ${e.message}`;
        }
        return 'no error';
      });
    }
  }
  for (const where of ['main thread', 'worker Pool']) {
    await check(`old-style LZW strips, ${where}`, async () => {
      const { tiff, pixels } = oldStyleTiff(encode);
      const [image] = await readAll(GeoTIFF, tiff, where === 'worker Pool' ? { pool } : {});
      return differ([image], [{ width: image.width, height: image.height, samples: [pixels] }]);
    });
  }
  pool.destroy();
  return results;
};
