// rivurov (WebAssembly) against the JavaScript LZW decoders people use, on
// the shared corpus's TIFF-order strips, in Node and in headless Chromium:
// geotiff.js's own decoder, UTIF's (npm utif2) and lzw-tiff-decoder (a
// WebAssembly one made for geotiff.js); the native library beside them.
// A benchmark, not a test: nothing here passes or fails on time.
//
//   npm run bench [-- --rounds N --budget MS --only node|chromium --quick --breakdown]
//
// "rivurov decodeInto" decodes into one reused array per strip size.
// --breakdown adds a column "fresh array": no decoding, only handing out a
// new array of each strip's size with its bytes, which every decoder here
// does and the native column (decoding into one reused buffer) does not.
//
// Writes build/bench.md (the tables) and prints them.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { decoderSet, measure, table } from './core.mjs';
import { corpus, pkgDir, repoDir } from '../test/helpers.mjs';

const args = process.argv.slice(2);
const opt = (name, fallback) => { const i = args.indexOf(`--${name}`); return i >= 0 ? args[i + 1] : fallback; };
const rounds = Number(opt('rounds', 5));
const budget = Number(opt('budget', 25));
const only = opt('only', '');
const quick = args.includes('--quick');
const breakdown = args.includes('--breakdown');

const all = corpus();
if (!all) {
  console.log('bench: the corpus is absent (set RIVUROV_CORPUS_DIR): nothing to measure');
  process.exit(0);
}
// TIFF-order strips; mode-3 strips as plain LZW (the peers do not undo the predictor).
let vectors = all.filter((v) => v.mode !== 1);
if (quick) vectors = vectors.filter((v, i) => i % 8 === 0);
const decoderNames = ['rivurov', 'rivurov decodeInto', 'geotiff.js', 'utif2', 'lzw-tiff-decoder', ...(breakdown ? ['fresh array'] : [])];

async function nodeRun() {
  const { decode, decodeInto } = await import('rivurov');
  const { default: GeotiffLzw } = await import(pathToFileURL(join(pkgDir, 'node_modules/geotiff/dist-module/compression/lzw.js')));
  const { default: UTIF } = await import('utif2');
  const { decompress } = await import('lzw-tiff-decoder');
  const geotiff = new GeotiffLzw({ tileWidth: 1, tileHeight: 1, predictor: 1, bitsPerSample: [8], planarConfiguration: 1 });
  const buffers = new Map();
  const decoders = decoderSet({ decode, decodeInto, geotiff, buffers, UTIF, decompress, breakdown });
  const vs = vectors.map((v) => {
    const lzw = v.lzw();
    buffers.set(lzw, lzw.buffer.slice(lzw.byteOffset, lzw.byteOffset + lzw.length));
    return { name: v.name, kind: v.kind, lzw, size: v.out().length };
  });
  return measure(decoders, vs, { rounds, budget, log: (l) => console.error(`node: ${l}`) });
}

function nativeRun() {
  const bin = join(pkgDir, 'build', 'bench-native');
  const sources = spawnSync('sh', ['-c', `ls ${repoDir}/src/context/*.cpp ${repoDir}/src/decode/*.cpp ${repoDir}/src/encode/*.cpp`], { encoding: 'utf8' }).stdout.trim().split('\n');
  mkdirSync(join(pkgDir, 'build'), { recursive: true });
  const cc = spawnSync('c++', ['-O2', '-std=c++17', '-DNDEBUG', '-I', join(repoDir, 'include'), join(pkgDir, 'bench/native.cpp'), ...sources, '-o', bin], { encoding: 'utf8' });
  if (cc.status !== 0) {
    console.error(`bench: no native column (c++ failed: ${cc.stderr.slice(0, 300)})`);
    return null;
  }
  const input = vectors.map((v) => `${v.file} ${v.size}`).join('\n');
  const r = spawnSync(bin, [String(rounds), String(budget)], { input, encoding: 'utf8', maxBuffer: 1 << 24 });
  const ms = new Map(r.stdout.trim().split('\n').map((l) => { const [f, t] = l.split(' '); return [f, Number(t)]; }));
  return ms;
}

async function chromiumRun() {
  const { findChromium, launch, serve } = await import('../test/browser/chromium.mjs');
  const { bundle } = await import('../tools/bundle.mjs');
  if (!findChromium()) {
    console.error('bench: chromium not installed: no Chromium table');
    return null;
  }
  await bundle(pkgDir, { 'bench-page': join(pkgDir, 'bench/page.mjs') });
  const { corpusDir } = await import('../test/helpers.mjs');
  const server = await serve({ '/build/': join(pkgDir, 'build'), '/dist/': join(pkgDir, 'dist'), '/corpus/': corpusDir, '/bench/': join(pkgDir, 'bench') });
  const browser = await launch();
  try {
    const page = await browser.page();
    page.on('console', (m) => console.error(`chromium: ${m.text()}`));
    await page.goto(`${server.url}/bench/page.html`);
    await page.waitForFunction(() => typeof window.runBench === 'function');
    const list = vectors.map((v) => ({ name: v.name, kind: v.kind, size: v.size }));
    return await page.evaluate(([l, r, b, d]) => window.runBench(l, r, b, d), [list, rounds, budget, breakdown]);
  } finally {
    await browser.close();
    await server.close();
  }
}

for (const v of vectors) {
  v.size = v.out().length;
  v.file = join(process.env.RIVUROV_CORPUS_DIR || join(repoDir, '..', 'shared', 'corpus'), `${v.name}.lzw`);
}
const host = `${cpus().length} CPUs (${cpus()[0]?.model ?? '?'}), Node ${process.version}`;
const sections = [`host: ${host}; ${vectors.length} strips; median of ${rounds} rounds of at least ${budget} ms each; MB/s of decoded bytes (10^6); "x peer" = rivurov's speed / the peer's (above 1: rivurov faster); "x native" below 1: the WebAssembly build is slower than the native library.`];
const native = only === 'chromium' ? null : nativeRun();
function withNative(results) {
  if (!native) return { results, names: decoderNames };
  for (const r of results) {
    const v = vectors.find((x) => x.name === r.name);
    r.ms.native = native.get(v.file) ?? null;
  }
  return { results, names: [...decoderNames, 'native'] };
}
if (only !== 'chromium') {
  const { results, names } = withNative(await nodeRun());
  sections.push(table(results, names, '### Node'));
}
if (only !== 'node') {
  const res = await chromiumRun();
  if (res) {
    const { results, names } = withNative(res);
    sections.push(table(results, names, `### Chromium (${spawnSync('sh', ['-c', 'chromium --version 2>/dev/null'], { encoding: 'utf8' }).stdout.trim().split('\n').pop()})`));
  }
}
const text = sections.join('\n\n');
mkdirSync(join(pkgDir, 'build'), { recursive: true });
writeFileSync(join(pkgDir, 'build', 'bench.md'), `${text}\n`);
console.log(text);
if (!existsSync(join(pkgDir, 'dist', 'rivurov.wasm'))) console.error('bench: run npm run build first');
