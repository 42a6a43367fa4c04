// A worker for geotiff.js's Pool: LZW (Compression = 5) through rivurov,
// every other compression through geotiff.js's own decoders. It answers
// the Pool's messages ({ compression, decoderParameters, buffer, ... }) with
// { decoded, ... } or { error, ... }, as geotiff.js's own worker does.
import { addDecoder, getDecoder } from 'geotiff';
import RivurovLzwDecoder, { decoderParameters } from './geotiff.js';

addDecoder(5, async () => RivurovLzwDecoder, decoderParameters);

const scope = globalThis;
scope.addEventListener('message', async (event) => {
  const { compression, decoderParameters: parameters, buffer, ...rest } = event.data;
  try {
    const decoder = await getDecoder(compression, parameters);
    const decoded = await decoder.decode(buffer);
    scope.postMessage({ decoded, ...rest }, [decoded]);
  } catch (error) {
    scope.postMessage({ error: error instanceof Error ? error.message : String(error), ...rest });
  }
});
