#!/usr/bin/python3
"""Writes the LZW TIFFs the JavaScript tests read, with Pillow and libtiff's
tiffcp (Debian: python3-pil, libtiff-tools).

    /usr/bin/python3 tools/make_fixtures.py DIR

Pillow makes the pixels (smooth gradients, noise, hard edges: enough codes
that the string table fills and clears) and writes them uncompressed or with
its own LZW; tiffcp converts them with the layouts to test. The strip
heights do not divide the image heights, so that every image ends in a
short strip. DIR/MANIFEST.json lists the files and what they hold.
"""
import json
import os
import random
import subprocess
import sys

from PIL import Image


def pixels(width, height, channels, seed, depth=8):
    rnd = random.Random(seed)
    top = (1 << depth) - 1
    out = []
    for y in range(height):
        for x in range(width):
            for c in range(channels):
                v = (x * (c + 1) * 3 + y * (5 - c) * 2) % (top + 1) if depth == 8 else (x * 997 + y * 313 * (c + 1)) % (top + 1)
                if (x // 9 + y // 7) % 4 == 0:
                    v = top - v  # hard edges
                if rnd.random() < 0.3:
                    v = (v + rnd.randrange(-top // 16, top // 16 + 1)) % (top + 1)
                out.append(v)
    return out


def image(mode, width, height, seed):
    if mode in ('L', 'RGB', 'RGBA'):
        channels = len(mode) if mode != 'L' else 1
        return Image.frombytes(mode, (width, height), bytes(pixels(width, height, channels, seed)))
    if mode == 'I;16':
        values = pixels(width, height, 1, seed, 16)
        return Image.frombytes('I;16', (width, height), b''.join(v.to_bytes(2, 'little') for v in values))
    if mode == 'F':
        import struct
        rnd = random.Random(seed)
        values = [((x - width / 2) ** 2 + (y - height / 3) ** 2) ** 0.5 / 7.0 + rnd.random() * 0.01
                  for y in range(height) for x in range(width)]
        return Image.frombytes('F', (width, height), struct.pack('<%df' % len(values), *values))
    if mode == 'P':
        im = Image.frombytes('L', (width, height), bytes(v % 16 for v in pixels(width, height, 1, seed)))
        im = im.convert('P')
        im.putpalette([(i * 37) % 256 for i in range(768)])
        return im
    if mode == '1':
        return Image.frombytes('L', (width, height), bytes(pixels(width, height, 1, seed))).point(lambda v: 255 if v > 127 else 0).convert('1')
    raise ValueError(mode)


def tiffcp(args, sources, target):
    subprocess.run(['tiffcp', *args, *sources, target], check=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'fixtures'
    os.makedirs(out, exist_ok=True)
    raw = os.path.join(out, 'raw')
    os.makedirs(raw, exist_ok=True)

    def source(name, mode, width, height, seed):
        path = os.path.join(raw, name + '.tif')
        image(mode, width, height, seed).save(path, compression=None)
        return path

    grey = source('grey', 'L', 203, 151, 1)
    rgb = source('rgb', 'RGB', 160, 123, 2)
    rgba = source('rgba', 'RGBA', 97, 61, 3)
    grey16 = source('grey16', 'I;16', 131, 77, 4)
    floats = source('float32', 'F', 89, 67, 5)
    palette = source('palette', 'P', 120, 90, 6)

    files = []

    def add(name, note, make, geotiff_ok=True):
        path = os.path.join(out, name + '.tif')
        make(path)
        files.append({'name': name + '.tif', 'note': note, 'geotiffOwnDecoder': geotiff_ok,
                      'sources': made_from.pop()})

    made_from = []

    def cp(args, sources):
        made_from.append([os.path.basename(s) for s in sources])
        return lambda p: tiffcp(args, sources, p)

    def pil(mode, width, height, seed, source):
        made_from.append([os.path.basename(source)])
        return lambda p: image(mode, width, height, seed).save(p, compression='tiff_lzw')

    add('grey-strips', 'libtiff: 8-bit grey, RowsPerStrip 16', cp(['-c', 'lzw', '-r', '16'], [grey]))
    add('grey-one-strip', 'libtiff: 8-bit grey, one strip', cp(['-c', 'lzw', '-r', '1000'], [grey]))
    add('rgb-strips', 'libtiff: 8-bit RGB, RowsPerStrip 10', cp(['-c', 'lzw', '-r', '10'], [rgb]))
    add('rgb-predictor', 'libtiff: 8-bit RGB, Predictor 2', cp(['-c', 'lzw:2', '-r', '9'], [rgb]))
    add('rgba-strips', 'libtiff: 8-bit RGBA', cp(['-c', 'lzw', '-r', '8'], [rgba]))
    add('grey16-predictor', 'libtiff: 16-bit grey, Predictor 2', cp(['-c', 'lzw:2', '-r', '11'], [grey16]))
    add('grey16-predictor-be', 'libtiff: 16-bit grey, Predictor 2, big-endian file',
        cp(['-B', '-c', 'lzw:2', '-r', '11'], [grey16]))
    add('float32-predictor', 'libtiff: 32-bit float, Predictor 3', cp(['-c', 'lzw:3', '-r', '6'], [floats]))
    add('rgb-tiles', 'libtiff: 8-bit RGB, 32x16 tiles', cp(['-c', 'lzw', '-t', '-w', '32', '-l', '16'], [rgb]))
    add('grey16-tiles-predictor', 'libtiff: 16-bit grey, 16x16 tiles, Predictor 2',
        cp(['-c', 'lzw:2', '-t', '-w', '16', '-l', '16'], [grey16]))
    add('rgb-planar', 'libtiff: 8-bit RGB, planar (one plane per sample)',
        cp(['-c', 'lzw', '-p', 'separate', '-r', '12'], [rgb]))
    add('palette', 'libtiff: 8-bit palette', cp(['-c', 'lzw', '-r', '13'], [palette]))
    add('several-images', 'libtiff: three images in one file (grey, RGB, RGBA)',
        cp(['-c', 'lzw', '-r', '14'], [grey, rgb, rgba]))
    add('pillow-rgb', "Pillow's LZW: 8-bit RGB",
        pil('RGB', 160, 123, 2, rgb))
    add('pillow-grey', "Pillow's LZW: 8-bit grey",
        pil('L', 203, 151, 1, grey))
    add('grey-fillorder2', 'libtiff: 8-bit grey, FillOrder 2 (bits of each byte reversed)',
        cp(['-c', 'lzw', '-f', 'lsb2msb', '-r', '16'], [grey]), geotiff_ok=False)

    # GIFs from Pillow at every minimum code size (Pillow takes the
    # palette's size), with the indices they hold beside them.
    gifs = []
    for bits in range(1, 9):
        width, height = 91, 57
        colours = 1 << bits
        im = Image.frombytes('L', (width, height), bytes(v % colours for v in pixels(width, height, 1, 20 + bits)))
        im = im.convert('P')
        im.putpalette([(i * 53 + c * 91) % 256 for i in range(colours) for c in range(3)])
        name = 'pillow-%dbit.gif' % bits
        im.save(os.path.join(out, name), optimize=False, interlace=bits == 6)
        with open(os.path.join(out, name + '.idx'), 'wb') as f:
            f.write(Image.open(os.path.join(out, name)).tobytes())
        gifs.append({'name': name, 'width': width, 'height': height, 'interlaced': bits == 6})
    # The repository's GIFs from other writers (code sizes 2 to 7): the
    # indices of each first image as Pillow reads them (rows in display
    # order).
    interop = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'interop', 'data')
    if os.path.isdir(interop):
        for name in sorted(os.listdir(interop)):
            if not name.endswith('.gif'):
                continue
            im = Image.open(os.path.join(interop, name))
            with open(os.path.join(out, name + '.idx'), 'wb') as f:
                f.write(im.tobytes())
            gifs.append({'name': name, 'dir': 'interop', 'width': im.width, 'height': im.height})
    with open(os.path.join(out, 'GIFS.json'), 'w') as f:
        json.dump(gifs, f, indent=1)

    with open(os.path.join(out, 'MANIFEST.json'), 'w') as f:
        json.dump(files, f, indent=1)
    print('make_fixtures: %d files in %s' % (len(files), out))


if __name__ == '__main__':
    main()
