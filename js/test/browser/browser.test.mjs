// The package in headless Chromium: the geotiff.js comparisons of the Node
// tests (main thread and worker Pool, bundled with esbuild), and the plain
// files through an import map, without a bundler.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { corpus, corpusDir, fixtures, fixturesDir, optionsOf, pkgDir } from '../helpers.mjs';
import { bundle, findChromium, launch, serve } from './chromium.mjs';

const chromium = findChromium();
const fx = fixtures();

test('in Chromium', { skip: (!chromium && 'chromium not installed') || fx.skip || false, timeout: 180_000 }, async (t) => {
  await bundle([join(pkgDir, 'test/browser/pages/compare.mjs'), join(pkgDir, 'lib/geotiff-worker.js')]);
  const server = await serve({
    '/build/': join(pkgDir, 'build'),
    '/dist/': join(pkgDir, 'dist'),
    '/lib/': join(pkgDir, 'lib'),
    '/fixtures/': fixturesDir,
    '/pages/': join(pkgDir, 'test/browser/pages'),
    '/corpus/': corpusDir,
  });
  const browser = await launch();
  try {
    await t.test('geotiff.js with and without rivurov, main thread and worker Pool', async () => {
      const page = await browser.page();
      await page.goto(`${server.url}/pages/compare.html`);
      await page.waitForFunction(() => typeof window.runComparisons === 'function');
      const results = await page.evaluate(() => window.runComparisons());
      const failed = results.filter((r) => !r.ok);
      assert.deepEqual(failed, [], failed.map((r) => `${r.name}: ${r.message}`).join('\n'));
      assert.ok(results.length >= 2 * fx.files.length + 8, `${results.length} checks`);
      await page.close();
    });

    await t.test('the package files without a bundler (import map, fetched module)', async () => {
      const page = await browser.page();
      await page.goto(`${server.url}/pages/plain.html`);
      await page.waitForFunction(() => window.plainReady === true);
      const vectors = (corpus() ?? [])
        .filter((v, i) => i % 5 === 0)
        .map((v) => ({ name: v.name, options: optionsOf(v) }));
      const results = await page.evaluate((v) => window.runPlain(v), vectors);
      const failed = results.filter(([, ok]) => !ok).map(([name]) => name);
      assert.deepEqual(failed, []);
      assert.ok(results.length >= 3);
      await page.close();
    });
  } finally {
    await browser.close();
    await server.close();
  }
});
