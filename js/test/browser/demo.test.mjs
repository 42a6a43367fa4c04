// The demo page in headless Chromium: a TIFF and a GIF chosen in its file
// input are drawn on the canvas with exactly the pixels they hold (the
// canvas read back, and a screenshot of it decoded); a damaged file is
// reported in words.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as GeoTIFF from 'geotiff';
import { firstGifImage } from '../../demo/gif.js';
import { buildDemo, demoRoutes } from '../../tools/demo.mjs';
import { fixtures, pkgDir, repoDir } from '../helpers.mjs';
import { damaged } from '../shared/tiffs.mjs';
import { findChromium, launch, serve } from './chromium.mjs';

const chromium = findChromium();
const fx = fixtures();

function load(path) {
  const b = readFileSync(path);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
}

async function tiffRgba(path) {
  const image = await (await GeoTIFF.fromArrayBuffer(load(path))).getImage(0);
  const rgb = await image.readRasters({ interleave: true });
  const out = new Uint8Array(image.getWidth() * image.getHeight() * 4);
  for (let i = 0; i < out.length / 4; ++i) out.set([rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255], i * 4);
  return { width: image.getWidth(), height: image.getHeight(), rgba: out };
}

function gifRgba(path, idxPath) {
  const image = firstGifImage(readFileSync(path));
  const idx = readFileSync(idxPath);
  const out = new Uint8Array(image.width * image.height * 4);
  idx.forEach((v, i) => out.set([image.palette[v * 3], image.palette[v * 3 + 1], image.palette[v * 3 + 2], v === image.transparent ? 0 : 255], i * 4));
  return { width: image.width, height: image.height, rgba: out };
}

// Chooses a file in the page's file input (the page's state is reset first,
// so that a wait for the next state sees this file's).
async function choose(page, file) {
  await page.evaluate(() => { document.body.dataset.state = 'choosing'; });
  await page.setInputFiles('#file', file);
}

test('the demo page', { skip: (!chromium && 'chromium not installed') || fx.skip || false, timeout: 120_000 }, async (t) => {
  await buildDemo();
  const server = await serve(demoRoutes);
  const browser = await launch();
  const page = await browser.page();
  // Screenshots and the files made here stay in build/demo-shots for people to look at.
  const shots = join(pkgDir, 'build', 'demo-shots');
  mkdirSync(shots, { recursive: true });
  try {
    await page.goto(`${server.url}/demo/`);
    await page.waitForSelector('body[data-state="ready"]');

    const cases = [
      { name: 'an RGB TIFF', file: fx.path('rgb-strips.tif'), want: await tiffRgba(fx.raw('rgb.tif')), tiff: true },
      {
        name: 'a GIF at code size 3',
        file: join(repoDir, 'tests/interop/data/imagemagick-8-colours.gif'),
        want: gifRgba(join(repoDir, 'tests/interop/data/imagemagick-8-colours.gif'), fx.path('imagemagick-8-colours.gif.idx')),
      },
    ];
    for (const c of cases) {
      await t.test(c.name, async () => {
        await choose(page, c.file);
        await page.waitForSelector('body[data-state="done"]', { timeout: 60_000 });
        const got = await page.evaluate(() => {
          const canvas = document.getElementById('canvas');
          const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          return { width: canvas.width, height: canvas.height, rgba: Array.from(data) };
        });
        assert.equal(got.width, c.want.width);
        assert.equal(got.height, c.want.height);
        const bad = got.rgba.findIndex((v, i) => v !== c.want.rgba[i]);
        assert.equal(bad, -1, `canvas byte ${bad}: ${got.rgba[bad]}, not ${c.want.rgba[bad]}`);
        const text = await page.textContent('#status');
        assert.match(text, c.tiff ? /TIFF, 160 × 123, 3 × 8-bit samples, LZW/ : /GIF, .* code size 3/);
        if (c.tiff) {
          assert.match(await page.textContent('#t-rivurov'), /ms$/);
          assert.match(await page.textContent('#t-geotiff'), /ms$/);
          assert.match(await page.textContent('#x-geotiff'), /as fast/);
        }
        // What the page shows: a screenshot of the canvas, decoded by the
        // browser, has the canvas's pixels (where they are opaque).
        const png = await page.locator('#canvas').screenshot();
        writeFileSync(join(shots, `${c.name.replace(/\W+/g, '-')}.png`), png);
        const mismatch = await page.evaluate(async (b64) => {
          const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
          const canvas = document.getElementById('canvas');
          const off = new OffscreenCanvas(bitmap.width, bitmap.height);
          const ctx = off.getContext('2d');
          ctx.drawImage(bitmap, 0, 0);
          const shot = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
          const real = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          if (bitmap.width < canvas.width || bitmap.height < canvas.height) return `screenshot ${bitmap.width}x${bitmap.height}`;
          // The screenshot holds the canvas's border too: the canvas is
          // where it matches best, a pixel or two in.
          let differ = Infinity;
          let opaque = 0;
          for (let dy = 0; dy <= bitmap.height - canvas.height; ++dy) {
            for (let dx = 0; dx <= bitmap.width - canvas.width; ++dx) {
              let d = 0;
              opaque = 0;
              for (let y = 0; y < canvas.height; ++y) {
                for (let x = 0; x < canvas.width; ++x) {
                  const i = (y * canvas.width + x) * 4;
                  if (real[i + 3] !== 255) continue;
                  opaque++;
                  const j = ((y + dy) * bitmap.width + x + dx) * 4;
                  if (Math.abs(shot[j] - real[i]) > 2 || Math.abs(shot[j + 1] - real[i + 1]) > 2 || Math.abs(shot[j + 2] - real[i + 2]) > 2) d++;
                }
              }
              differ = Math.min(differ, d);
            }
          }
          return opaque === 0 ? 'no opaque pixels' : differ / opaque;
        }, png.toString('base64'));
        assert.equal(typeof mismatch, 'number', String(mismatch));
        assert.ok(mismatch < 0.001, `screenshot differs from the canvas in ${(mismatch * 100).toFixed(2)}% of the pixels`);
      });
    }

    await t.test('a damaged TIFF: an error in words', async () => {
      const bad = join(shots, 'damaged.tif');
      writeFileSync(bad, new Uint8Array(await damaged(GeoTIFF, load(fx.path('grey-strips.tif')))));
      await choose(page, bad);
      await page.waitForSelector('body[data-state="error"]', { timeout: 60_000 });
      assert.match(await page.textContent('#status'), /damaged\.tif: the LZW data is damaged: an invalid code at byte \d+ of the stream/);
      const notImage = join(shots, 'text.tif');
      writeFileSync(notImage, 'hello');
      await choose(page, notImage);
      await page.waitForSelector('body[data-state="error"]', { timeout: 60_000 });
      assert.match(await page.textContent('#status'), /neither a TIFF nor a GIF/);
    });
    // The whole page, for people to look at.
    await choose(page, fx.path('rgb-strips.tif'));
    await page.waitForSelector('body[data-state="done"]', { timeout: 60_000 });
    await page.screenshot({ path: join(shots, 'page.png') });
  } finally {
    await browser.close();
    await server.close();
  }
});
