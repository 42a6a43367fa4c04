// Headless Chromium (Debian's /usr/bin/chromium, never a downloaded one)
// driven over the DevTools protocol with playwright-core, and a static
// server on 127.0.0.1 for the pages; both started and stopped by the test.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { chromium as playwright } from 'playwright-core';
import { bundle as bundleInto } from '../../tools/bundle.mjs';
import { pkgDir } from '../helpers.mjs';

// The browser: RIVUROV_CHROMIUM, else chromium on PATH, else /usr/bin/chromium.
export function findChromium() {
  if (process.env.RIVUROV_CHROMIUM) return process.env.RIVUROV_CHROMIUM;
  const r = spawnSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' });
  if (r.status === 0 && r.stdout.trim()) return r.stdout.trim();
  return existsSync('/usr/bin/chromium') ? '/usr/bin/chromium' : null;
}

export { serve } from '../../tools/demo.mjs';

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
      // Chromium's helper processes may write into the profile a moment
      // after the browser has gone.
      for (let i = 0; i < 20; ++i) {
        try {
          rmSync(profile, { recursive: true, force: true });
          break;
        } catch {
          await new Promise((ok) => setTimeout(ok, 100));
        }
      }
    },
  };
}

// Bundles entry points with esbuild into build/ as browser-NAME.js.
export async function bundle(entries) {
  await bundleInto(pkgDir, Object.fromEntries(entries.map((e) => [`browser-${basename(e).replace(/\.m?js$/, '')}`, e])));
}
