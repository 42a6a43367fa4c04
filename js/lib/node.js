// rivurov for Node: the module is read from the package's dist/rivurov.wasm.
import { readFile } from 'node:fs/promises';
import { startLoading } from './core.js';

export * from './core.js';

await startLoading(() => readFile(new URL('../dist/rivurov.wasm', import.meta.url)));
