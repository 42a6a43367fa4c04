#!/usr/bin/env python3
"""Benchmarks of the rivurov Python package, side by side with its peers in
one run (a benchmark, not a test: nothing here passes or fails on time).

  build-python/venv/bin/python bench/python_bench.py [--repeats 7] [--threads 8]
  build-python/venv/bin/python bench/python_bench.py --smoke   # once through, with the checks

(any Python that has rivurov, numpy, tifffile and Pillow; tools/test.sh
python leaves such a venv in build-python/venv). Four tables:

1. The binding's cost: the same 8 KB and 64 KB strips decoded from Python
   (rivurov.decode with the size, into new bytes and into a buffer given as
   out=) and from C++ (bench/python_native.cpp, built here from src/ with
   the package's flags: a Decoder per strip as rivurov::decode does, and one
   Decoder reused).
2. TIFF files written by libtiff (tiffcp -c lzw, -c lzw:2), from the corpus
   images (or generated ones where the corpus is absent), read whole: Pillow
   (libtiff inside), tifffile through rivurov, and rivurov.decode over the
   raw strips alone.
   The same images written: Pillow against tifffile through rivurov and
   rivurov.encode of the strips alone.
3. GIF files written by Pillow, decoded: Pillow against
   rivurov.decode_gif_image on the file's image data.
4. Threads: a file of many strips (64 KB and 512 KB) read by tifffile
   through rivurov with 1 and N workers, and its strips decoded by
   rivurov.decode on 1 and N threads.

Times are the fastest of --repeats runs; ratios are peer time / rivurov
time (above 1: rivurov faster).
"""
import argparse
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy
import tifffile
from PIL import Image

import rivurov
import rivurov.tifffile

HERE = Path(__file__).resolve().parent
SMOKE = False  # --smoke: everything once, with the checks, nothing timed to speak of
ROOT = HERE.parent
CORPUS = Path(os.environ.get("RIVUROV_CORPUS_DIR") or ROOT.parent / "shared" / "corpus")


def fastest(f, repeats, calls=1):
    if SMOKE:
        repeats, calls = 1, 1
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        for _ in range(calls):
            f()
        best = min(best, (time.perf_counter() - t0) / calls)
    return best


def manifest():
    path = CORPUS / "MANIFEST.tsv"
    if not path.is_file():
        return {}
    rows = {}
    for line in path.read_text().splitlines()[1:]:
        f = line.split("\t")
        if len(f) >= 7:
            rows[f[0]] = dict(mode=int(f[1]), bits=int(f[2]), samples=int(f[3]), width=int(f[5]), height=int(f[6]))
    return rows


def synthetic(h, w, samples=1):
    y, x = numpy.mgrid[0:h, 0:w]
    base = (numpy.sin(x / 37.0) + numpy.cos(y / 23.0)) * 60 + 128
    rng = numpy.random.default_rng(1)
    img = base[..., None] * numpy.ones(samples) + rng.integers(0, 12, size=(h, w, samples))
    img = numpy.clip(img, 0, 255).astype(numpy.uint8)
    return img if samples > 1 else img[..., 0]


def tiff_images():
    """(name, array) pairs: whole images of the corpus, or generated ones."""
    m = manifest()
    out = []
    for name in ("m2-photo-gray-dune", "m2-photo-rgb-raindrops", "m2-lineart-rgb-emerald", "m2-im-rgb-workspaces",
                 "m2-palette4-im-moonlight-support"):
        v = m.get(name)
        if v and v["bits"] == 8 or (v and name.startswith("m2-palette")):
            data = (CORPUS / f"{name}.out").read_bytes()
            shape = (v["height"], v["width"], v["samples"]) if v["samples"] > 1 else (v["height"], v["width"])
            if v["bits"] != 8:
                continue
            out.append((name, numpy.frombuffer(data, numpy.uint8).reshape(shape)))
    if not out:
        out = [("generated-grey-1024x768", synthetic(768, 1024)), ("generated-rgb-1024x768", synthetic(768, 1024, 3))]
    return out


def gif_images():
    m = manifest()
    out = []
    for name, v in m.items():
        if v["mode"] == 1 and v["bits"] == 8 and v["width"] * v["height"] >= 100000 and "interlaced" not in name:
            data = (CORPUS / f"{name}.out").read_bytes()
            out.append((name, numpy.frombuffer(data, numpy.uint8).reshape(v["height"], v["width"])))
    if not out:
        out = [("generated-512x512", (synthetic(512, 512) // 2).astype(numpy.uint8))]
    return out[:4]


def strips_of(data):
    """The raw strips of a TIFF file (bytes) and their decoded sizes."""
    with tifffile.TiffFile(io.BytesIO(data)) as t:
        page = t.pages[0]
        raw = [data[o:o + n] for o, n in zip(page.dataoffsets, page.databytecounts)]
        rows, width = page.rowsperstrip, page.imagewidth
        spp = page.samplesperpixel
        sizes = []
        left = page.imagelength
        for _ in raw:
            r = min(rows, left)
            sizes.append(r * width * spp)
            left -= r
        return raw, sizes, page.predictor, width, spp


def libtiff_file(image, tmp, options):
    plain, lzw = tmp / "plain.tif", tmp / "lzw.tif"
    tifffile.imwrite(plain, image, photometric="rgb" if image.ndim == 3 else "minisblack", metadata=None)
    subprocess.run(["tiffcp", *options, str(plain), str(lzw)], check=True)
    return lzw.read_bytes()


def build_native(tmp):
    exe = tmp / "python_native"
    sources = [str(p) for p in sorted((ROOT / "src").rglob("*.cpp"))]
    cmd = [os.environ.get("CXX", "g++"), "-std=c++17", "-O3", "-DNDEBUG", "-I", str(ROOT / "include"),
           str(HERE / "python_native.cpp"), *sources, "-o", str(exe)]
    subprocess.run(cmd, check=True)
    return exe


def table(title, header, rows):
    print(f"\n### {title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---:" if i else "---" for i in range(len(header))) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")


def overhead(tmp, repeats):
    m = manifest()
    if "m2-photo-gray-dune" in m:
        source = (CORPUS / "m2-photo-gray-dune.out").read_bytes()
    else:
        source = synthetic(512, 512, 3).tobytes()
    exe = build_native(tmp)

    def measure(chunk, calls):
        size = len(chunk)
        strip = rivurov.encode(chunk)
        (tmp / "strip.lzw").write_bytes(strip)
        out = bytearray(size)
        # Rounds of C++ and Python in turn, the fastest of each kept: the
        # machine's drift falls on both alike.
        t = dict(one=float("inf"), reused=float("inf"), py_bytes=float("inf"), py_out=float("inf"))
        for _ in range(repeats):
            native = dict(line.split() for line in subprocess.run(
                [str(exe), str(tmp / "strip.lzw"), str(size), "1" if SMOKE else str(calls), "1" if SMOKE else "3"],
                check=True, capture_output=True,
                text=True).stdout.splitlines())
            t["one"] = min(t["one"], float(native["oneshot"]) * 1e-9)
            t["reused"] = min(t["reused"], float(native["reused"]) * 1e-9)
            t["py_bytes"] = min(t["py_bytes"], fastest(lambda: rivurov.decode(strip, size), 3, calls))
            t["py_out"] = min(t["py_out"], fastest(lambda: rivurov.decode(strip, size, out=out), 3, calls))
        return strip, t

    # The cost of a call itself: a one-byte stream.
    _, tiny = measure(b"x", 100000)
    labels = (("one", "C++ rivurov::decode (a Decoder and a vector per strip)"),
              ("reused", "C++ one Decoder reset per strip, decode_into"),
              ("py_bytes", "Python rivurov.decode(strip, size)"),
              ("py_out", "Python rivurov.decode(strip, size, out=buf)"))
    rows = [["1 byte", label, f"{tiny[k] * 1e6:.2f}", "", ""] for k, label in labels]
    for size in (8192, 65536):
        chunk = source[len(source) // 3:len(source) // 3 + size]
        strip, t = measure(chunk, max(50, 20_000_000 // size))
        for k, label in labels:
            fixed = tiny[k] - tiny["reused"]
            rows.append([f"{size // 1024} KB (ratio {size / len(strip):.2f})", label, f"{t[k] * 1e6:.1f}",
                         f"{size / 1e6 / t[k]:.0f}", f"{fixed / t['reused'] * 100:+.1f}%"])
    table("The binding's cost: one strip decoded, from C++ and from Python",
          ["strip", "call", "µs", "MB/s", "per-call cost over the reused C++ Decoder"], rows)
    print("\n(The per-call cost is measured on the one-byte stream, where decoding costs nothing, and taken"
          " as a share of the strip's decode time. The decode time itself moves by up to a tenth with where"
          " the output buffer lies in memory, from C++ as from Python.)")


def tiff_files(tmp, repeats):
    rows = []
    cases = []
    for name, image in tiff_images():
        cases += [(name, image, ["-c", "lzw", "-r", "16"], "lzw"), (name, image, ["-c", "lzw:2", "-r", "16"], "lzw, Predictor 2")]
    grey = next((img for _, img in tiff_images() if img.ndim == 2), None)
    if grey is not None:
        # The grey photo as float32 (and as 16-bit samples).
        cases.append(("the grey photo as float32", (grey / 255.0).astype(numpy.float32), ["-c", "lzw:3", "-r", "16"],
                      "lzw, Predictor 3"))
        cases.append(("the grey photo as 16-bit", grey.astype(numpy.uint16) * 257, ["-c", "lzw:2", "-r", "16"],
                      "lzw, Predictor 2"))
    for name, image, options, label in cases:
        if True:
            data = libtiff_file(image, tmp, options)
            raw, sizes, predictor, width, spp = strips_of(data)
            kw = {}
            if predictor in (2, 3):
                kw = dict(predictor=predictor, samples=spp, row=width, bits=image.dtype.itemsize * 8,
                          byteorder="little")
                sizes = [n * image.dtype.itemsize for n in sizes]

            def pillow():
                with Image.open(io.BytesIO(data)) as im:
                    im.load()

            def via_tifffile():
                tifffile.imread(io.BytesIO(data), maxworkers=1)

            def strips_only():
                for s, n in zip(raw, sizes):
                    rivurov.decode(s, n, **kw)

            assert numpy.array_equal(tifffile.imread(io.BytesIO(data)), image)
            t_pil, t_tf, t_rv = (fastest(f, repeats) for f in (pillow, via_tifffile, strips_only))
            mb = image.nbytes / 1e6
            rows.append([name, label, f"{len(raw)}", f"{mb / t_pil:.0f}", f"{mb / t_tf:.0f}", f"{mb / t_rv:.0f}",
                         f"{t_pil / t_tf:.2f}", f"{t_pil / t_rv:.2f}"])
    table("TIFF files written by libtiff (RowsPerStrip 16), read whole (MB/s of pixels)",
          ["image", "compression", "strips", "Pillow", "tifffile + rivurov", "rivurov strips", "Pillow / tifffile",
           "Pillow / strips"], rows)


def tiff_writing(repeats):
    rows = []
    for name, image in tiff_images()[:3]:
        mode = "RGB" if image.ndim == 3 else "L"

        def pillow():
            buf = io.BytesIO()
            Image.fromarray(image, mode).save(buf, "TIFF", compression="tiff_lzw")

        def via_tifffile():
            tifffile.imwrite(io.BytesIO(), image, compression="lzw", rowsperstrip=16, maxworkers=1)

        raw = image.reshape(image.shape[0], -1)

        def strips_only():
            for r in range(0, raw.shape[0], 16):
                rivurov.encode(raw[r:r + 16])

        buf = io.BytesIO()
        tifffile.imwrite(buf, image, compression="lzw", rowsperstrip=16)
        with Image.open(io.BytesIO(buf.getvalue())) as check:
            assert numpy.array_equal(numpy.array(check), image)
        t_pil, t_tf, t_rv = (fastest(f, repeats) for f in (pillow, via_tifffile, strips_only))
        mb = image.nbytes / 1e6
        rows.append([name, f"{mb / t_pil:.0f}", f"{mb / t_tf:.0f}", f"{mb / t_rv:.0f}", f"{t_pil / t_tf:.2f}",
                     f"{t_pil / t_rv:.2f}"])
    table("TIFF files written with LZW (MB/s of pixels; Pillow: libtiff's strips, tifffile: 16 rows a strip)",
          ["image", "Pillow", "tifffile + rivurov", "rivurov.encode of the strips", "Pillow / tifffile",
           "Pillow / strips"], rows)


def gif_files(repeats):
    rows = []
    for name, px in gif_images():
        im = Image.fromarray(px, "P")
        im.putpalette(bytes(v for k in range(256) for v in (k, 255 - k, (k * 7) & 255)))
        buf = io.BytesIO()
        im.save(buf, "GIF", optimize=False, interlace=False)
        data = buf.getvalue()
        # The image data: after the header, the global table, and the image
        # descriptor Pillow writes (no local table).
        p = 13 + 3 * 256
        while data[p] == 0x21:
            p += 2
            while data[p]:
                p += data[p] + 1
            p += 1
        assert data[p] == 0x2C
        p += 10
        got, _ = rivurov.decode_gif_image(data[p:], px.size)
        assert rivurov.decode_gif_image(data[p:])[0] == got
        with Image.open(io.BytesIO(data)) as check:
            assert got == numpy.array(check).tobytes()

        def pillow():
            with Image.open(io.BytesIO(data)) as g:
                g.load()

        def ours():
            rivurov.decode_gif_image(data[p:], px.size)

        t_pil, t_rv = fastest(pillow, repeats), fastest(ours, repeats)
        mb = px.size / 1e6
        rows.append([name, f"{px.shape[1]}x{px.shape[0]}", f"{px.size / (len(data) - p):.2f}", f"{mb / t_pil:.0f}",
                     f"{mb / t_rv:.0f}", f"{t_pil / t_rv:.2f}"])
    table("GIF files written by Pillow, decoded (MB/s of indices)",
          ["image", "size", "ratio", "Pillow", "rivurov.decode_gif_image", "Pillow / rivurov"], rows)


def threads(tmp, repeats, n):
    _, image = tiff_images()[0]
    image = image if image.ndim == 2 else image[..., 0]
    image = numpy.tile(image, (4096 // image.shape[0] + 1, 2048 // image.shape[1] + 1))[:4096, :2048]
    rows = []
    mb = image.nbytes / 1e6
    for rows_per_strip in (32, 256):
        path = tmp / "many.tif"
        tifffile.imwrite(path, image, compression="lzw", predictor=True, rowsperstrip=rows_per_strip)
        data = path.read_bytes()
        raw, sizes, _, width, _ = strips_of(data)
        what = f"{len(raw)} strips of {sizes[0] // 1024} KB"
        t1 = fastest(lambda: tifffile.imread(path, maxworkers=1), repeats)
        tn = fastest(lambda: tifffile.imread(path, maxworkers=n), repeats)
        rows.append([f"tifffile.imread, {what}", f"{mb / t1:.0f}", f"{mb / tn:.0f}", f"{t1 / tn:.2f}"])

        def decode_all(pool):
            list(pool.map(lambda a: rivurov.decode(a[0], a[1], predictor=2, row=width), zip(raw, sizes)))

        with ThreadPoolExecutor(1) as p1, ThreadPoolExecutor(n) as pn:
            s1 = fastest(lambda: decode_all(p1), repeats)
            sn = fastest(lambda: decode_all(pn), repeats)
        rows.append([f"rivurov.decode from a thread pool, {what}", f"{mb / s1:.0f}", f"{mb / sn:.0f}", f"{s1 / sn:.2f}"])
    table(f"Threads: a {image.shape[1]}x{image.shape[0]} grey file with Predictor 2 (MB/s of pixels; "
          f"{os.cpu_count()} cores on this machine)", ["reader", "1 thread", f"{n} threads", "speed-up"], rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--smoke", action="store_true", help="everything once with its checks (tools/test.sh python)")
    args = ap.parse_args()
    global SMOKE
    SMOKE = args.smoke
    if SMOKE:
        args.repeats = 1
    for tool in ("tiffcp", os.environ.get("CXX", "g++")):
        if shutil.which(tool) is None:
            sys.exit(f"python_bench: {tool} is needed (Debian: libtiff-tools, g++)")
    rivurov.tifffile.register()
    print(f"rivurov {rivurov.__version__}, Python {sys.version.split()[0]}, numpy {numpy.__version__}, "
          f"tifffile {tifffile.__version__}, Pillow {Image.__version__}; corpus: "
          f"{CORPUS if manifest() else 'absent (generated images)'}")
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        overhead(tmp, args.repeats)
        tiff_files(tmp, args.repeats)
        tiff_writing(args.repeats)
        gif_files(args.repeats)
        threads(tmp, args.repeats, args.threads)


if __name__ == "__main__":
    main()
