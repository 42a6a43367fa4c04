// esbuild bundles for the browser pages (the demo, the browser tests),
// written into build/ so that they find the module at ../dist/rivurov.wasm
// as the package's own files do.
import { join } from 'node:path';
import * as esbuild from 'esbuild';

export async function bundle(pkgDir, entryPoints) {
  await esbuild.build({
    entryPoints,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2022',
    outdir: join(pkgDir, 'build'),
    logLevel: 'warning',
    // geotiff.js's Node-only sources (its HTTP client for Node, files) are
    // never run in the browser: Node's modules stand empty.
    plugins: [{
      name: 'no-node-builtins',
      setup(b) {
        b.onResolve({ filter: /^(node:)?(fs|path|url|http|https|worker_threads|zlib|stream|buffer)$/ }, (a) => ({ path: a.path, namespace: 'empty' }));
        b.onLoad({ filter: /.*/, namespace: 'empty' }, () => ({ contents: 'export default {};', loader: 'js' }));
      },
    }],
  });
}
