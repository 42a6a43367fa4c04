// Headless Chromium (Debian's /usr/bin/chromium, never a downloaded one)
// driven over the DevTools protocol with playwright-core, and a static
// server on 127.0.0.1 for the pages; both started and stopped by the test.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium as playwright } from 'playwright-core';
import * as esbuild from 'esbuild';
import { pkgDir } from '../helpers.mjs';

// The browser: RIVUROV_CHROMIUM, else chromium on PATH, else /usr/bin/chromium.
export function findChromium() {
  if (process.env.RIVUROV_CHROMIUM) return process.env.RIVUROV_CHROMIUM;
  const r = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' });
  if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  return existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null;
}

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
  '.wasm': 'application/wasm', '.tif': 'image/tiff', '.gif': 'image/gif', '.png': 'image/png', '.css': 'text/css',
};

// Serves `routes` ({ '/prefix/': directory }) on 127.0.0.1.
export async function serve(routes) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    for (const [prefix, dir] of Object.entries(routes)) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(dir, path.slice(prefix.length)));
      if (!file.startsWith(resolve(dir) + sep) && file !== resolve(dir)) break;
      if (!existsSync(file) || !statSync(file).isFile()) break;
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(404, { 'content-type': 'text/plain' });
    res.end('not found');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

// Starts Chromium with a fresh profile; returns { browser, page(), close() }.
export async function launch() {
  const exe = findChromium();
  if (!exe) throw new Error('chromium not found');
  const profile = mkdtempSync(join(tmpdir(), 'rivurov-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
    `--user-data-dir=${profile}`, '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    '--window-size=1200,900',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const child = spawn(exe, [...args, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const portFile = join(profile, 'DevToolsActivePort');
  const started = Date.now();
  while (!existsSync(portFile) || readFileSync(portFile, 'utf8').split('\n').length < 2) {
    if (child.exitCode !== null) throw new Error(`chromium exited (${child.exitCode}): ${stderr}`);
    if (Date.now() - started > 30_000) {
      child.kill('SIGKILL');
      throw new Error(`chromium did not start: ${stderr}`);
    }
    await new Promise((ok) => setTimeout(ok, 50));
  }
  const port = readFileSync(portFile, 'utf8').split('\n')[0].trim();
  const browser = await playwright.connectOverCDP(`http://127.0.0.1:${port}`);
  const context = browser.contexts()[0] ?? (await browser.newContext());
  return {
    browser,
    async page() {
      const page = await context.newPage();
      page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
      return page;
    },
    async close() {
      await browser.close().catch(() => {});
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((ok) => { const t = setTimeout(() => { child.kill('SIGKILL'); ok(); }, 5000); child.once('exit', () => { clearTimeout(t); ok(); }); });
      }
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Bundles entry points with esbuild into build/ (so that the bundles find
// the module at ../dist/rivurov.wasm, as the package's own files do).
export async function bundle(entries) {
  await esbuild.build({
    entryPoints: entries,
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: 'es2022',
    outdir: join(pkgDir, 'build'),
    entryNames: 'browser-[name]',
    logLevel: 'warning',
    // geotiff.js's Node-only sources (its HTTP client for Node, files)
    // are never run in the browser: Node's modules stand empty.
    plugins: [{
      name: 'no-node-builtins',
      setup(b) {
        b.onResolve({ filter: /^(node:)?(fs|path|url|http|https|worker_threads|zlib|stream|buffer)$/ }, (a) => ({ path: a.path, namespace: 'empty' }));
        b.onLoad({ filter: /.*/, namespace: 'empty' }, () => ({ contents: 'export default {};', loader: 'js' }));
      },
    }],
  });
}
