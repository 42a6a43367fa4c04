// Builds the demo (demo/ bundled into build/) and serves it on 127.0.0.1.
//   npm run demo [-- PORT]      then open http://127.0.0.1:PORT/demo/
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle } from './bundle.mjs';

const pkgDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export async function buildDemo() {
  await bundle(pkgDir, { 'demo-main': join(pkgDir, 'demo/main.js'), 'demo-worker': join(pkgDir, 'demo/worker.js') });
}

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
  '.wasm': 'application/wasm', '.tif': 'image/tiff', '.gif': 'image/gif', '.png': 'image/png', '.css': 'text/css',
};

// Serves `routes` ({ '/prefix/': directory }) on 127.0.0.1 (port 0: any free one).
export async function serve(routes, port = 0) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    for (const [prefix, dir] of Object.entries(routes)) {
      if (!path.startsWith(prefix)) continue;
      let file = normalize(join(dir, path.slice(prefix.length)));
      if (!file.startsWith(resolve(dir) + sep) && file !== resolve(dir)) break;
      if (existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
      if (!existsSync(file) || !statSync(file).isFile()) break;
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((ok) => server.listen(port, '127.0.0.1', ok));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((ok) => server.close(ok)) };
}

export const demoRoutes = {
  '/demo/': join(pkgDir, 'demo'),
  '/build/': join(pkgDir, 'build'),
  '/dist/': join(pkgDir, 'dist'),
};

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  await buildDemo();
  const server = await serve(demoRoutes, Number(process.argv[2] ?? 8080));
  console.log(`demo: ${server.url}/demo/ (Ctrl-C stops it)`);
}
