// npm pack gives a tarball that a fresh project installs and imports: the
// Node entry, the single-file entry, the geotiff.js plug-in; and the
// TypeScript declarations describe what the modules export.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';
import { pkgDir } from './helpers.mjs';

function run(cmd, args, cwd) {
  const r = spawnSync(cmd, args, { cwd, encoding: 'utf8' });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

test('npm pack: a fresh project installs the tarball and imports it', async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'rivurov-pack-'));
  try {
    const packed = JSON.parse(run('npm', ['pack', '--json', '--pack-destination', dir], pkgDir));
    const files = packed[0].files.map((f) => f.path);
    for (const f of ['lib/index.js', 'lib/node.js', 'lib/inline.js', 'lib/geotiff.js', 'lib/geotiff-worker.js',
      'lib/index.d.ts', 'lib/geotiff.d.ts', 'dist/rivurov.wasm', 'dist/wasm-inline.js', 'package.json']) {
      assert.ok(files.includes(f), `${f} in the tarball`);
    }
    assert.ok(!files.some((f) => f.startsWith('test/') || f.startsWith('src/')), 'only what a user needs');

    const project = join(dir, 'project');
    run('mkdir', ['-p', project], dir);
    writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'fresh', private: true, type: 'module' }));
    // geotiff.js from npm's cache (the package's own install brought it there).
    const geotiff = JSON.parse(readFileSync(join(pkgDir, 'node_modules', 'geotiff', 'package.json'), 'utf8')).version;
    run('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', join(dir, packed[0].filename), `geotiff@${geotiff}`], project);
    writeFileSync(join(project, 'main.mjs'), `
      import { decode, encode, RivurovError } from 'rivurov';
      import * as inline from 'rivurov/inline';
      import * as GeoTIFF from 'geotiff';
      import { decoderParameters } from 'rivurov/geotiff';
      import { oldStyleTiff, readAll } from ${JSON.stringify(pathToFileURL(join(pkgDir, 'test', 'shared', 'tiffs.mjs')).href)};
      const data = new TextEncoder().encode('TOBEORNOTTOBEORTOBEORNOT'.repeat(100));
      const lzw = encode(data);
      const back = decode(lzw, { size: data.length });
      if (back.join() !== data.join() || inline.decode(inline.encode(data)).join() !== data.join()) throw new Error('round trip');
      try { decode(lzw.subarray(0, 10)); throw new Error('no error'); } catch (e) { if (!(e instanceof RivurovError) || e.kind !== 'truncated') throw e; }
      GeoTIFF.addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters);
      // Old-style LZW strips, which only the plug-in reads.
      const { tiff, pixels } = oldStyleTiff(encode);
      const [image] = await readAll(GeoTIFF, tiff);
      if (image.samples[0].join() !== pixels.join()) throw new Error('readRasters through the plug-in');
      console.log('fresh project: ok', lzw.length);`);
    assert.match(run('node', ['main.mjs'], project), /fresh project: ok/);

    await t.test('the TypeScript declarations check against a consumer', { skip: !tsc() && 'typescript not installed' }, () => {
      writeFileSync(join(project, 'consumer.ts'), readFileSync(join(pkgDir, 'test', 'types', 'consumer.ts'), 'utf8'));
      writeFileSync(join(project, 'tsconfig.json'), JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022', lib: ['es2022', 'dom'], skipLibCheck: true },
        files: ['consumer.ts'],
      }));
      run(process.execPath, [tsc(), '-p', project], project);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

function tsc() {
  const bin = join(pkgDir, 'node_modules', 'typescript', 'bin', 'tsc');
  return existsSync(bin) ? bin : null;
}
