// The GIF container, read just far enough to find the first image: its
// size, its palette and the bytes after its descriptor (the LZW data, which
// rivurov's decodeGifImage takes from the minimum-code-size byte on).
export function firstGifImage(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const sig = String.fromCharCode(...b.subarray(0, 6));
  if (sig !== 'GIF87a' && sig !== 'GIF89a') throw new Error('not a GIF file');
  const u16 = (at) => b[at] | (b[at + 1] << 8);
  const flags = b[10];
  let at = 13;
  let palette = null;
  if (flags & 0x80) {
    const n = 3 << ((flags & 7) + 1);
    palette = b.subarray(at, at + n);
    at += n;
  }
  let transparent = -1;
  while (at < b.length) {
    const kind = b[at];
    if (kind === 0x21) {
      // An extension: a graphic control extension may name a transparent index.
      if (b[at + 1] === 0xf9 && b[at + 2] === 4 && b[at + 3] & 1) transparent = b[at + 6];
      at += 2;
      while (at < b.length && b[at] !== 0) at += b[at] + 1;
      at += 1;
    } else if (kind === 0x2c) {
      const width = u16(at + 5);
      const height = u16(at + 7);
      const local = b[at + 9];
      const interlaced = (local & 0x40) !== 0;
      at += 10;
      if (local & 0x80) {
        const n = 3 << ((local & 7) + 1);
        palette = b.subarray(at, at + n);
        at += n;
      }
      if (!palette) throw new Error('the GIF has no palette');
      return { width, height, interlaced, palette, transparent, data: b.subarray(at) };
    } else if (kind === 0x3b) {
      break;
    } else {
      throw new Error(`unexpected block 0x${kind.toString(16)} at byte ${at}`);
    }
  }
  throw new Error('the GIF has no image');
}

// Rows of an interlaced image in the order they are stored.
export function interlacedRows(height) {
  const rows = [];
  for (const [start, step] of [[0, 8], [4, 8], [2, 4], [1, 2]]) for (let y = start; y < height; y += step) rows.push(y);
  return rows;
}
