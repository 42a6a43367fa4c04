// rivurov with its module inside this file (base64): nothing to fetch, for
// bundlers that do not ship assets and for single-file pages.
import { startLoading } from './core.js';
import base64 from '../dist/wasm-inline.js';

export * from './core.js';

function bytes(text) {
  if (typeof Buffer === 'function') return Buffer.from(text, 'base64');
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; ++i) out[i] = raw.charCodeAt(i);
  return out;
}

await startLoading(() => bytes(base64));
