// Shared by the tests: the corpus, the fixture TIFFs, small tools.
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const pkgDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(pkgDir, '..');
export const corpusDir = process.env.RIVUROV_CORPUS_DIR || resolve(repoDir, '..', 'shared', 'corpus');
export const fixturesDir = join(pkgDir, 'build', 'fixtures');

// The corpus vectors (MANIFEST.tsv), or null when the corpus is absent.
export function corpus() {
  const manifest = join(corpusDir, 'MANIFEST.tsv');
  if (!existsSync(manifest)) return null;
  const [head, ...lines] = readFileSync(manifest, 'utf8').trim().split('\n');
  const names = head.split('\t');
  return lines.map((line) => {
    const v = Object.fromEntries(line.split('\t').map((x, i) => [names[i], x]));
    for (const k of ['mode', 'bits', 'samples', 'row', 'width', 'height']) v[k] = Number(v[k]);
    v.lzw = () => new Uint8Array(readFileSync(join(corpusDir, `${v.name}.lzw`)));
    v.out = () => new Uint8Array(readFileSync(join(corpusDir, `${v.name}.out`)));
    return v;
  });
}

// Decode options for a corpus vector.
export function optionsOf(v) {
  if (v.mode === 1) return { order: 'gif', bits: v.bits, row: v.row };
  if (v.mode === 3) return { order: 'tiff', predictor: 2, bits: v.bits, samples: v.samples, row: v.row };
  return { order: 'tiff' };
}

export function which(tool) {
  return spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;
}

const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

// The fixture TIFFs (tools/make_fixtures.py, with Pillow and tiffcp), made
// once into build/fixtures (again when the script is newer than them);
// { skip } with the reason when they cannot be. The test files run side by
// side: one of them makes the files, under a lock, while the others wait.
export function fixtures() {
  const manifest = join(fixturesDir, 'MANIFEST.json');
  const script = join(pkgDir, 'tools', 'make_fixtures.py');
  // (The script writes the manifest last.)
  const made = () => existsSync(manifest) && statSync(manifest).mtimeMs >= statSync(script).mtimeMs;
  if (!made()) {
    if (!which('tiffcp')) return { skip: 'tiffcp (libtiff-tools) is not installed' };
    mkdirSync(dirname(fixturesDir), { recursive: true });
    const lock = `${fixturesDir}.lock`;
    for (;;) {
      try {
        closeSync(openSync(lock, 'wx'));
        break;
      } catch (e) {
        if (e.code !== 'EEXIST') throw e;
        // A lock left by a process that died while making them.
        try {
          if (Date.now() - statSync(lock).mtimeMs > 300_000) rmSync(lock, { force: true });
        } catch { /* gone meanwhile */ }
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
      }
    }
    try {
      if (!made()) {
        const r = spawnSync(python, [script, fixturesDir], { encoding: 'utf8' });
        if (r.status !== 0) return { skip: `tools/make_fixtures.py failed (python3-pil installed?): ${r.stderr.trim().split('\n').pop()}` };
      }
    } finally {
      rmSync(lock, { force: true });
    }
  }
  const files = JSON.parse(readFileSync(manifest, 'utf8'));
  return { files, path: (name) => join(fixturesDir, name), raw: (name) => join(fixturesDir, 'raw', name) };
}

export function equalBytes(a, b) {
  if (a.length !== b.length) return false;
  return Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length), Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;
}

// Deterministic test data: runs, noise and repeats.
export function sampleData(n, seed = 1) {
  const out = new Uint8Array(n);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < n; ) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    const kind = x % 4;
    const len = Math.min(n - i, 1 + ((x >>> 8) % 300));
    for (let k = 0; k < len; ++k, ++i) {
      if (kind === 0) out[i] = x >>> 24;
      else if (kind === 1) out[i] = (i * 7) & 0xff;
      else if (kind === 2 && i >= 64) out[i] = out[i - 64];
      else { x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0; out[i] = x & 0xff; }
    }
  }
  return out;
}
