#!/usr/bin/env python3
"""Writes the starting seeds of the differential fuzz targets.

    tools/make_diff_seeds.py [CORPUS_DIR]

fuzz/seeds/diff_libtiff/ and fuzz/seeds/diff_giflib/ get the byte-exact
vectors of the tests (TIFF order and GIF order), each behind the run header
of its target, and the small streams of the shared corpus (CORPUS_DIR,
default ../shared/corpus, skipped when absent). Existing files of the same
name are overwritten; other files (inputs the fuzzer found) are kept.
"""
import csv
import os
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAX_STREAM = 12000  # keep the seed set small

# TIFF-order vectors: (name, hex stream, predictor samples per pixel or 0, width)
TIFF_VECTORS = [
    ("empty", "804040", 0, 1),
    ("abababa", "80104850282404", 0, 1),
    ("clear_then_end_9bit", "8000604040", 0, 1),
    ("pred_gray_row4", "800060503808", 1, 4),
    ("pred_rgb_row2", "800282 81E008080701".replace(" ", ""), 3, 2),
    ("not_clear_first", "0101", 0, 1),
    ("old_style_start", "0001", 0, 1),
]

# GIF-order vectors: (name, hex stream, depth, width)
GIF_VECTORS = [
    ("g8_abababa", "00830811483020", 8, 7),
    ("g8_empty", "000302", 8, 1),
    ("g8_one", "000F0404", 8, 1),
    ("g8_first_not_clear", "0101", 8, 1),
    ("g1_rows3", "0C6251", 1, 3),
    ("g1_f0", "8C030905", 1, 4),
    ("g1_0c", "841151", 1, 6),
    ("g2_1b", "443405", 2, 1),
    ("g2_rows3", "9C0253", 2, 3),
    ("g4_1234", "30884122", 4, 4),
    ("g4_rows3", "3088414A04", 4, 3),
    ("g1_beyond_table", "4CF2", 1, 3),
]


def pack_codes(codes, gif):
    """Codes at the widths a decoder reads them (TIFF order: most significant
    bit first, the width growing one code early; GIF order at 8 bits: least
    significant bit first), the last byte filled with zero bits."""
    width, next_code, after_clear = 9, 258, True
    acc, nbits, out = 0, 0, bytearray()
    for c in codes:
        if gif:
            acc |= c << nbits
            nbits += width
            while nbits >= 8:
                out.append(acc & 0xFF)
                acc >>= 8
                nbits -= 8
        else:
            acc = (acc << width) | c
            nbits += width
            while nbits >= 8:
                out.append((acc >> (nbits - 8)) & 0xFF)
                nbits -= 8
        if c == 256:
            width, next_code, after_clear = 9, 258, True
        elif after_clear:
            after_clear = False
        elif next_code < 4096:
            e = next_code
            next_code += 1
            if e + (1 if gif else 2) == 1 << width and width < 12:
                width += 1
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF if not gif else acc & 0xFF)
    return bytes(out)


def table_code_vectors():
    """Streams that put a data code where the documented differences must
    not excuse it: a whole code 514 ending a TIFF-order strip, with only zero
    bits after it, read well after the width grew (a data code, not the
    narrow end code); and a GIF-order code equal to the next free entry at
    12 bits (valid, not a code beyond the table)."""
    roots = [i % 251 for i in range(300)]
    tiff = pack_codes([256] + roots[:258] + [514], gif=False)
    gif = pack_codes([256] + [i % 256 for i in range(1795)] + [2052, 257], gif=True)
    return tiff, gif


def tiff_header(predictor_spp, width, policy=0, small=0):
    spp_index = {0: 0, 1: 0, 3: 1, 4: 2}[predictor_spp]
    b0 = (1 if predictor_spp else 0) | (spp_index << 1) | (policy << 3)
    w = max(width, 1) - 1
    return bytes([b0, w & 0xFF, (w >> 8) & 0xFF, small, 0])


def gif_header(depth, width, policy=0, small=0):
    d = {8: 0, 4: 1, 2: 2, 1: 3}[depth]
    b0 = d | (policy << 2)
    w = max(width, 1) - 1
    return bytes([b0, w & 0xFF, (w >> 8) & 0xFF, small, 0])


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name + ".bin"), "wb") as f:
        f.write(data)


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "..", "shared", "corpus")
    tiff_dir = os.path.join(ROOT, "fuzz", "seeds", "diff_libtiff")
    gif_dir = os.path.join(ROOT, "fuzz", "seeds", "diff_giflib")
    for name, hexs, spp, width in TIFF_VECTORS:
        for policy in (0, 1):
            write(tiff_dir, f"{name}_p{policy}", tiff_header(spp, width, policy) + bytes.fromhex(hexs))
    for name, hexs, depth, width in GIF_VECTORS:
        for policy in (0, 1):
            write(gif_dir, f"{name}_p{policy}", gif_header(depth, width, policy) + bytes.fromhex(hexs))
    tiff_514, gif_next_free = table_code_vectors()
    for policy in (0, 1):
        write(tiff_dir, f"data_code_514_at_end_p{policy}", tiff_header(0, 1, policy) + tiff_514)
        write(gif_dir, f"g8_next_free_at_12_bits_p{policy}", gif_header(8, 64, policy) + gif_next_free)
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print(f"make_diff_seeds: no corpus at {corpus}; test vectors only")
        return
    with open(manifest, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    count = 0
    for row in rows:
        path = os.path.join(corpus, row["name"] + ".lzw")
        if not os.path.exists(path) or os.path.getsize(path) > MAX_STREAM:
            continue
        with open(path, "rb") as f:
            stream = f.read()
        mode, bits, spp = int(row["mode"]), int(row["bits"]), int(row["samples"])
        width = int(row["width"])
        if mode == 2:
            write(tiff_dir, "corpus_" + row["name"], tiff_header(0, 1) + stream)
        elif mode == 3 and bits == 8 and spp in (1, 3, 4):
            write(tiff_dir, "corpus_" + row["name"], tiff_header(spp, int(row["row"]) or width) + stream)
        elif mode == 1 and bits in (1, 2, 4, 8):
            write(gif_dir, "corpus_" + row["name"], gif_header(bits, width) + stream)
        else:
            continue
        count += 1
    print(f"make_diff_seeds: {len(TIFF_VECTORS) * 2 + 2} + {len(GIF_VECTORS) * 2 + 2} vectors, {count} corpus streams")


if __name__ == "__main__":
    main()
