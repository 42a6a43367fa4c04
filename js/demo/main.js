// The demo page: a file goes to the workers, the picture to the canvas.
const $ = (id) => document.getElementById(id);
const status = $('status');
const canvas = $('canvas');

function say(text, error = false) {
  status.textContent = text;
  status.className = error ? 'error' : '';
}

function run(url, message) {
  return new Promise((resolve) => {
    const worker = new Worker(url, { type: 'module' });
    worker.onmessage = (e) => { resolve(e.data); worker.terminate(); };
    worker.onerror = (e) => { resolve({ error: `the worker stopped: ${e.message || 'out of memory?'}` }); worker.terminate(); };
    worker.postMessage(message);
  });
}

let current = 0;
async function open(file) {
  const job = ++current;
  say(`Decoding ${file.name} (${file.size.toLocaleString()} bytes)…`);
  $('times').hidden = true;
  document.body.dataset.state = 'busy';
  const bytes = await file.arrayBuffer();
  const ours = run(new URL('./demo-worker.js', import.meta.url), { bytes: bytes.slice(0), decoder: 'rivurov' });
  const result = await ours;
  if (job !== current) return;
  if (result.error) {
    say(`${file.name}: ${result.error}`, true);
    document.body.dataset.state = 'error';
    return;
  }
  canvas.width = result.width;
  canvas.height = result.height;
  canvas.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(result.rgba), result.width, result.height), 0, 0);
  say(`${file.name}: ${result.description}`);
  $('times').hidden = false;
  $('t-rivurov').textContent = `${result.ms.toFixed(1)} ms`;
  $('x-rivurov').textContent = '';
  $('row-geotiff').hidden = result.kind !== 'tiff';
  document.body.dataset.state = 'drawn';
  if (result.kind === 'tiff') {
    $('t-geotiff').textContent = 'decoding…';
    const theirs = await run(new URL('./demo-worker.js', import.meta.url), { bytes, decoder: 'geotiff' });
    if (job !== current) return;
    if (theirs.error) {
      $('t-geotiff').textContent = 'failed';
      $('x-geotiff').textContent = theirs.error;
    } else {
      $('t-geotiff').textContent = `${theirs.ms.toFixed(1)} ms`;
      $('x-geotiff').textContent = `rivurov is ${(theirs.ms / result.ms).toFixed(1)}× as fast`;
    }
    document.body.dataset.state = 'done';
  } else {
    document.body.dataset.state = 'done';
  }
}

$('file').addEventListener('change', (e) => { if (e.target.files[0]) open(e.target.files[0]); });
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  if (e.dataTransfer.files[0]) open(e.dataTransfer.files[0]);
});
document.body.dataset.state = 'ready';
