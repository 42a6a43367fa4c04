// rivurov/geotiff in geotiff.js: readRasters with and without the plug-in,
// on the main thread and in geotiff.js's worker Pool, on the TIFFs that
// tools/make_fixtures.py writes with libtiff and Pillow; against the
// uncompressed sources too. Damaged strips fail; FillOrder-2 and old-style
// strips read right.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import * as GeoTIFF from 'geotiff';
import WebWorker from 'web-worker';
import { encode } from 'rivurov';
import { decoderParameters, createWorker } from 'rivurov/geotiff';
import { fixtures, which } from './helpers.mjs';
import { readAll, differ, oldStyleTiff, damaged } from './shared/tiffs.mjs';

const fx = fixtures();

// geotiff.js undoes Predictor 2 on 16-bit samples in the host's byte order,
// whatever the file's: on a big-endian file its rasters (with its own LZW
// decoder or with rivurov's) differ from the source. Those are compared
// with geotiff.js's own decoder only.
const hostOrderPredictor = new Set(['grey16-predictor-be.tif']);
const skip = fx.skip ?? false;

function load(path) {
  const b = readFileSync(path);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
}

async function sources(file) {
  const images = [];
  for (const name of file.sources) images.push(...(await readAll(GeoTIFF, load(fx.raw(name)))));
  return images;
}

test('geotiff.js with and without rivurov: the same rasters, and those of the uncompressed sources', { skip }, async (t) => {
  // geotiff.js's own LZW decoder first (its registry is global), on every
  // file it can read; FillOrder-2 strips would take this process down.
  const own = new Map();
  for (const file of fx.files.filter((f) => f.geotiffOwnDecoder)) {
    own.set(file.name, await readAll(GeoTIFF, load(fx.path(file.name))));
  }
  GeoTIFF.addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters);

  for (const file of fx.files) {
    await t.test(file.name, async () => {
      const ours = await readAll(GeoTIFF, load(fx.path(file.name)));
      if (own.has(file.name)) assert.equal(differ(ours, own.get(file.name)), null, "against geotiff.js's decoder");
      if (!hostOrderPredictor.has(file.name)) {
        assert.equal(differ(ours, await sources(file)), null, 'against the uncompressed source');
      }
    });
  }

  await t.test('in geotiff.js worker Pool (old-style and damaged strips too)', async () => {
    const pool = new GeoTIFF.Pool(2, () => createWorker(WebWorker));
    try {
      for (const file of fx.files) {
        const pooled = await readAll(GeoTIFF, load(fx.path(file.name)), { pool });
        const want = hostOrderPredictor.has(file.name) ? own.get(file.name) : await sources(file);
        assert.equal(differ(pooled, want), null, file.name);
      }
      const { tiff, pixels } = oldStyleTiff(encode);
      const [old] = await readAll(GeoTIFF, tiff, { pool });
      assert.deepEqual(old.samples[0], pixels, 'old-style strips');
      // A damaged strip fails in the worker too, and the pool keeps working.
      const bad = await damaged(GeoTIFF, load(fx.path('rgb-strips.tif')));
      await assert.rejects(readAll(GeoTIFF, bad, { pool }), /damaged|invalid code/);
      const again = await readAll(GeoTIFF, load(fx.path('grey-strips.tif')), { pool });
      assert.equal(differ(again, await sources({ sources: ['grey.tif'] })), null);
    } finally {
      pool.destroy();
    }
  });

  await t.test('damaged strips and tiles: an error, not wrong pixels', async () => {
    for (const name of ['grey-strips.tif', 'rgb-tiles.tif', 'grey16-predictor.tif', 'grey-fillorder2.tif']) {
      const bad = await damaged(GeoTIFF, load(fx.path(name)));
      await assert.rejects(readAll(GeoTIFF, bad), (e) => /damaged LZW stream/.test(e.message), name);
    }
  });

  await t.test('old-style LZW strips', async () => {
    const { tiff, pixels } = oldStyleTiff(encode);
    const [image] = await readAll(GeoTIFF, tiff);
    assert.deepEqual(image.samples[0], pixels);
    // libtiff reads the file the same (its own old-style decoder).
    if (which('tiffcp')) {
      const dir = mkdtempSync(join(tmpdir(), 'rivurov-js-'));
      try {
        writeFileSync(join(dir, 'old.tif'), new Uint8Array(tiff));
        const r = spawnSync('tiffcp', ['-c', 'none', join(dir, 'old.tif'), join(dir, 'plain.tif')], { encoding: 'utf8' });
        assert.equal(r.status, 0, r.stderr);
        const [plain] = await readAll(GeoTIFF, load(join(dir, 'plain.tif')));
        assert.deepEqual(plain.samples[0], pixels, 'libtiff');
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }
  });

  // Registered as geotiff.js's own example has it, without the parameter
  // function: the image height comes from nowhere (a short strip is taken
  // as the last one when it ends after whole rows), nor does FillOrder.
  await t.test("registered without decoderParameters: geotiff.js's own parameters", async () => {
    GeoTIFF.addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default));
    for (const file of fx.files) {
      if (file.name === 'grey-fillorder2.tif') {
        await assert.rejects(readAll(GeoTIFF, load(fx.path(file.name))), /damaged LZW stream/, file.name);
        continue;
      }
      const ours = await readAll(GeoTIFF, load(fx.path(file.name)));
      const want = hostOrderPredictor.has(file.name) ? own.get(file.name) : await sources(file);
      assert.equal(differ(ours, want), null, file.name);
    }
  });
});
