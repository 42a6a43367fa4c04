// rivurov for browsers and bundlers: the module is fetched from beside this
// package (dist/rivurov.wasm); bundlers that understand
// new URL(..., import.meta.url) ship it as an asset.
import { startLoading } from './core.js';

export * from './core.js';

await startLoading(() => fetch(new URL('../dist/rivurov.wasm', import.meta.url)));
