// A worker for geotiff.js's Pool: LZW (Compression = 5) through rivurov,
// every other compression through geotiff.js's own decoders. It answers
// the Pool's messages ({ compression, decoderParameters, buffer, ... }) with
// { decoded, ... } or { error, ... }, as geotiff.js's own worker does.
//
// The listener is in place before anything loads: a browser hands a module
// worker's first messages to whatever listens when they arrive, and the
// WebAssembly module is still loading then.
const scope = globalThis;

const setup = (async () => {
  const [{ addDecoder, getDecoder }, plugin] = await Promise.all([import('geotiff'), import('./geotiff.js')]);
  addDecoder(5, async () => plugin.default, plugin.decoderParameters);
  return getDecoder;
})();

scope.addEventListener('message', async (event) => {
  const { compression, decoderParameters: parameters, buffer, ...rest } = event.data;
  try {
    const getDecoder = await setup;
    const decoder = await getDecoder(compression, parameters);
    const decoded = await decoder.decode(buffer);
    scope.postMessage({ decoded, ...rest }, [decoded]);
  } catch (error) {
    scope.postMessage({ error: error instanceof Error ? error.message : String(error), ...rest });
  }
});
