import { BaseDecoder, ImageFileDirectory } from 'geotiff';

/** The parameters geotiff.js gives its decoders, with FillOrder and the image height added. */
export interface RivurovDecoderParameters {
  tileWidth: number;
  tileHeight: number;
  predictor: number;
  bitsPerSample: number | number[];
  planarConfiguration: number;
  samplesPerPixel?: number;
  fillOrder?: number;
  imageHeight?: number;
  tiled?: boolean;
}

/** For geotiff.js's addDecoder: the decoder parameters of a file directory. */
export function decoderParameters(fileDirectory: ImageFileDirectory): Promise<RivurovDecoderParameters>;

/** rivurov's LZW decoder in geotiff.js's decoder shape: addDecoder(5, () => import('rivurov/geotiff').then((m) => m.default), decoderParameters). */
export default class RivurovLzwDecoder extends BaseDecoder {
  decodeBlock(buffer: ArrayBufferLike): Promise<ArrayBuffer>;
}

/** A Worker for geotiff.js's Pool that decodes LZW with rivurov. In Node pass a Worker class (npm web-worker). */
export function createWorker(WorkerClass?: new (url: URL, options?: { type?: 'module' | 'classic' }) => Worker): Worker;
