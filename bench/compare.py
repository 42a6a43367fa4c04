#!/usr/bin/env python3
"""Run rivurov_bench and print rivurov beside its peers.

Benchmarks are named <operation>/<peer>/<vector> and labelled with mode,
depth and class; every one counts the decoded size (packed bytes below 8
bits in mode 1) in bytes per second. This prints one table of every vector
(mode, bits, class, decoded size, compression ratio, MB/s of both codecs,
rivurov/peer), the median ratio per target class with the target it is
held to, the median and lowest ratio per size class of the decoded bytes
(up to 8 KB, 8 to 64 KB, above 64 KB), and the scaling of the
multi-thread benchmark.

  bench/compare.py                          # find the binary in build*/, run it
  bench/compare.py --bench build-bench/bench/rivurov_bench --repetitions 9
  bench/compare.py --json run.json          # tabulate a saved JSON run
  bench/compare.py --save run.json --plot speed.png
  bench/compare.py -- --benchmark_filter=decode_gif   # extra benchmark flags

--plot FILE.png draws rivurov/peer against compression ratio, one panel per
operation and mode (needs matplotlib: Debian python3-matplotlib).
"""

import argparse
import glob
import json
import math
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# operation -> (title, peer)
OPERATIONS = {
    "decode": ("decode, mode 2, vs libtiff TIFFReadEncodedStrip", "libtiff"),
    "decode_pred": ("decode, mode 3, vs libtiff TIFFReadEncodedStrip with Predictor=2", "libtiff"),
    "decode_gif": ("decode, mode 1, vs giflib DGifGetLine", "giflib"),
    "encode": ("encode, modes 2 and 3 (mode 3: differenced bytes), vs libtiff TIFFWriteEncodedStrip", "libtiff"),
    "encode_gif": ("encode, mode 1, vs giflib EGifPutLine", "giflib"),
}
ORDER = ["decode", "decode_pred", "decode_gif", "encode", "encode_gif"]
CLASSES = ["photo", "screenshot", "lineart", "text", "bilevel", "palette", "noise", "uniform"]


def ratio_band(lo, hi):
    def test(row):
        return (lo is None or row["cratio"] >= lo) and (hi is None or row["cratio"] < hi)
    return test


def by_bits(b):
    return lambda row: row["bits"] == b


def by_class(c):
    return lambda row: row["cls"] == c


# Size classes of the decoded bytes: small strips (libtiff and most writers
# cut images into strips of about 8 KB), mid-size strips, whole images.
SIZES = [("up to 8 KB", 0, 8192), ("8 to 64 KB", 8192, 65536), ("above 64 KB", 65536, None)]


def size_class(row):
    for label, lo, hi in SIZES:
        if row["plain"] > lo and (hi is None or row["plain"] <= hi):
            return label
    return SIZES[0][0]


def by_size(label):
    return lambda row: size_class(row) == label


# (operation, label, selector, target) of the targets: medians of
# the per-vector ratios rivurov/peer.
TARGETS = [
    ("decode", "compression ratio below 4", ratio_band(None, 4), 1.3),
    ("decode", "compression ratio 4 to 30", ratio_band(4, 30), 1.0),
    ("decode", "compression ratio above 30", ratio_band(30, None), 0.8),
    ("decode_pred", "compression ratio below 4", ratio_band(None, 4), 1.3),
    ("decode_pred", "compression ratio 4 and above", ratio_band(4, None), 1.0),
] + [("decode_gif", "%d bits" % b, by_bits(b), 3.5) for b in (8, 4, 2, 1)] + [
    ("encode", c, by_class(c), 1.2) for c in CLASSES
] + [("encode_gif", "%d bits" % b, by_bits(b), 1.5) for b in (8, 4, 2, 1)] + [
    ("decode", "strips up to 8 KB", by_size(SIZES[0][0]), 1.5),
    ("decode_pred", "strips up to 8 KB", by_size(SIZES[0][0]), 1.5),
]
# Every vector of every operation is held to this ratio as well.
LOWEST_TARGET = 1.0


def find_binary():
    candidates = glob.glob(os.path.join(ROOT, "build*", "bench", "rivurov_bench"))
    candidates += glob.glob(os.path.join(ROOT, "build*", "rivurov_bench"))
    candidates = [c for c in candidates if os.access(c, os.X_OK)]
    if not candidates:
        sys.exit("rivurov_bench not found under build*/; give --bench PATH "
                 "(configure with -DRIVUROV_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release)")
    return max(candidates, key=os.path.getmtime)


def run(binary, min_time, repetitions, extra):
    cmd = [binary, "--benchmark_format=json", "--benchmark_min_time=%s" % min_time]
    if repetitions > 1:
        # Repetitions in random order: on a shared machine the drift over a
        # run then falls on both codecs alike, not on whichever ran later.
        cmd += ["--benchmark_repetitions=%d" % repetitions, "--benchmark_report_aggregates_only=true",
                "--benchmark_enable_random_interleaving=true"]
    cmd += extra
    print("running: " + " ".join(cmd), file=sys.stderr)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, check=False)
    if proc.returncode != 0:
        sys.exit("benchmark run failed with exit code %d" % proc.returncode)
    return json.loads(proc.stdout.decode("utf-8"))


def parse_label(label):
    out = {}
    for part in (label or "").split():
        if "=" in part:
            k, v = part.split("=", 1)
            out[k] = v
        else:
            out[part] = True
    return out


def collect(report):
    """Per-vector rows, thread-scaling rows and failed checks."""
    aggregated = any(b.get("run_type") == "aggregate" for b in report.get("benchmarks", []))
    cells, order, threads, errors = {}, [], {}, []
    for b in report.get("benchmarks", []):
        if aggregated and b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors.append("%s: %s" % (name, b.get("error_message", "error")))
            continue
        base = re.sub(r"/(iterations|repeats|real_time|threads|min_time)(:[^/]*)?", "", name)
        parts = base.split("/", 2)
        if len(parts) != 3:
            continue
        op, peer, vector = parts
        bps = b.get("bytes_per_second")
        if not bps:
            continue
        if op.startswith("mt_"):
            threads.setdefault(op, {})[int(b.get("threads", 1))] = float(bps)
            continue
        key = (op, vector)
        if key not in cells:
            cells[key] = {"op": op, "vector": vector, "peers": {}, "family": b.get("family_index", len(order))}
            order.append(key)
        cell = cells[key]
        cell["peers"][peer] = float(bps)
        if peer == "rivurov":
            lab = parse_label(b.get("label"))
            cell["mode"] = int(lab.get("mode", 0))
            cell["bits"] = int(lab.get("bits", 0))
            cell["cls"] = lab.get("class", "?")
            cell["generated"] = bool(lab.get("generated"))
            cell["plain"] = float(b.get("plain_bytes", 0))
            lzw = float(b.get("lzw_bytes", 0))
            cell["cratio"] = cell["plain"] / lzw if lzw else 0.0
    rows = []
    # In registration order, which random interleaving does not keep in the
    # report.
    order.sort(key=lambda k: cells[k]["family"])
    for key in order:
        cell = cells[key]
        if "mode" not in cell:
            continue
        peer = OPERATIONS.get(cell["op"], ("", "libtiff"))[1]
        riv, other = cell["peers"].get("rivurov"), cell["peers"].get(peer)
        cell["riv"], cell["peer"] = riv, other
        cell["ratio"] = riv / other if riv and other else None
        cell["none"] = cell["peers"].get("libtiff-none")
        rows.append(cell)
    return rows, threads, errors


def fmt_rate(bps):
    if bps is None:
        return "-"
    mb = bps / 1e6
    return "%.0f" % mb if mb >= 100 else "%.1f" % mb if mb >= 1 else "%.3f" % mb


def fmt_size(n):
    return "%.0fK" % (n / 1024) if n >= 10240 else "%.1fK" % (n / 1024)


def print_table(header, rows, left=1):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    def line(r):
        return "  ".join(str(c).ljust(widths[i]) if i < left else str(c).rjust(widths[i]) for i, c in enumerate(r))
    print(line(header))
    print("-" * len(line(header)))
    for r in rows:
        print(line(r))
    print()


def median(values):
    values = [v for v in values if v]
    return statistics.median(values) if values else None


def plot(rows, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        sys.exit("--plot needs matplotlib (Debian: apt-get install python3-matplotlib)")
    panels = [op for op in ORDER if any(r["op"] == op and r["ratio"] for r in rows)]
    if not panels:
        return
    cols = min(3, len(panels))
    nrows = (len(panels) + cols - 1) // cols
    fig, axes = plt.subplots(nrows, cols, figsize=(5.2 * cols, 4.2 * nrows), squeeze=False)
    markers = dict(zip(CLASSES, "osD^v<>P"))
    colours = dict(zip(CLASSES, ["C%d" % i for i in range(8)]))
    for i, op in enumerate(panels):
        ax = axes[i // cols][i % cols]
        mine = [r for r in rows if r["op"] == op and r["ratio"]]
        for cls in CLASSES:
            pts = [r for r in mine if r["cls"] == cls]
            if pts:
                ax.scatter([max(r["cratio"], 0.5) for r in pts], [r["ratio"] for r in pts], s=22,
                           marker=markers[cls], color=colours[cls], label=cls, alpha=0.8)
        ax.axhline(1.0, color="black", linewidth=0.8)
        for top, label, _sel, target in TARGETS:
            if top == op:
                ax.axhline(target, color="grey", linewidth=0.6, linestyle="--")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("compression ratio (decoded / stream size)")
        ax.set_ylabel("rivurov / %s (throughput)" % OPERATIONS[op][1])
        ax.set_title(OPERATIONS[op][0].split(", vs")[0], fontsize=10)
        ax.grid(True, which="both", alpha=0.25)
        ax.legend(fontsize=7, loc="best")
    for j in range(len(panels), nrows * cols):
        axes[j // cols][j % cols].axis("off")
    fig.suptitle("rivurov against libtiff (modes 2, 3) and giflib (mode 1); dashed: targets", fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print("plot written to %s" % path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", help="path of rivurov_bench (default: newest build*/ one)")
    ap.add_argument("--json", help="read this saved JSON run instead of running")
    ap.add_argument("--save", help="also write the JSON run to this file")
    ap.add_argument("--plot", help="draw rivurov/peer against compression ratio into this PNG")
    ap.add_argument("--min-time", default="0.1", help="--benchmark_min_time in seconds (default 0.1)")
    ap.add_argument("--repetitions", type=int, default=5,
                    help="repetitions, in random order; medians are used (default 5)")
    ap.add_argument("extra", nargs="*", help="further flags for the benchmark binary (after --)")
    args = ap.parse_args()
    if args.plot:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            # Debian's matplotlib belongs to the system interpreter, which
            # another python3 on PATH may hide.
            system = "/usr/bin/python3"
            if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
                os.execv(system, [system, os.path.abspath(__file__)] + sys.argv[1:])
            sys.exit("--plot needs matplotlib (Debian: apt-get install python3-matplotlib)")

    if args.json:
        with open(args.json, encoding="utf-8") as f:
            report = json.load(f)
    else:
        report = run(args.bench or find_binary(), args.min_time, args.repetitions, args.extra)
        if args.save:
            with open(args.save, "w", encoding="utf-8") as f:
                json.dump(report, f, indent=1)

    ctx = report.get("context", {})
    print("host: %s, %s CPUs at %s MHz; libtiff: %s; giflib: %s" % (
        ctx.get("host_name", "?"), ctx.get("num_cpus", "?"), ctx.get("mhz_per_cpu", "?"),
        ctx.get("libtiff", "?").splitlines()[0] if ctx.get("libtiff") else "?", ctx.get("giflib", "-")))
    print("vectors: %s" % ctx.get("vectors", "?"))
    print("MB/s of decoded bytes (mode 1 below 8 bits: packed bytes), 1 MB = 10^6 bytes; "
          "ratio = rivurov / peer, above 1 is faster; * = generated vector\n")

    rows, threads, errors = collect(report)
    for op in ORDER:
        mine = [r for r in rows if r["op"] == op]
        if not mine:
            continue
        title, peer = OPERATIONS[op]
        print(title)
        header = ["vector", "mode", "bits", "class", "size", "c-ratio", "rivurov", peer, "ratio"]
        if op == "encode":
            header += ["lt-none"]
        table = []
        for r in mine:
            row = [r["vector"] + ("*" if r["generated"] else ""), r["mode"], r["bits"], r["cls"],
                   fmt_size(r["plain"]), "%.2f" % r["cratio"], fmt_rate(r["riv"]), fmt_rate(r["peer"]),
                   "-" if r["ratio"] is None else "%.2f" % r["ratio"]]
            if op == "encode":
                row.append(fmt_rate(r["none"]))
            table.append(row)
        print_table(header, table, left=1)
        if op == "encode":
            print("lt-none: libtiff writing the same file uncompressed, its fixed cost of making a file.\n")

    print("Targets: median of the per-vector ratios rivurov / peer")
    trows = []
    for op, label, sel, target in TARGETS:
        vals = [r["ratio"] for r in rows if r["op"] == op and sel(r) and r["ratio"]]
        if not vals:
            continue
        m = median(vals)
        trows.append([op, label, len(vals), "%.2f" % m, "%.2f" % min(vals), "%.1f" % target,
                      "met" if m >= target else "NOT met"])
    if trows:
        print_table(["operation", "class", "vectors", "median", "lowest", "target", ""], trows, left=2)
    srows = []
    for op in ORDER:
        for label, _lo, _hi in SIZES:
            mine = [r for r in rows if r["op"] == op and size_class(r) == label and r["ratio"]]
            if not mine:
                continue
            low = min(mine, key=lambda r: r["ratio"])
            srows.append([op, label, len(mine), "%.2f" % median([r["ratio"] for r in mine]),
                          "%.2f" % low["ratio"], low["vector"],
                          sum(1 for r in mine if r["ratio"] < LOWEST_TARGET)])
    if srows:
        print("Per size class of the decoded bytes: median and lowest ratio, and the vectors below %.1f"
              % LOWEST_TARGET)
        print_table(["operation", "size", "vectors", "median", "lowest", "lowest vector", "below"], srows, left=2)
    crows = []
    for op in ORDER:
        for cls in CLASSES:
            vals = [r["ratio"] for r in rows if r["op"] == op and r["cls"] == cls and r["ratio"]]
            if vals:
                crows.append([op, cls, len(vals), "%.2f" % median(vals)])
    if crows:
        print("Median ratio per class")
        print_table(["operation", "class", "vectors", "median"], crows, left=2)

    for op, per in sorted(threads.items()):
        if 1 not in per:
            continue
        print("%s: rivurov on several threads, one context per thread (mode-2 vectors)" % op)
        base = per[1]
        print_table(["threads", "MB/s", "scaling", "per thread"],
                    [[n, fmt_rate(per[n]), "%.2f" % (per[n] / base), "%.2f" % (per[n] / base / n)]
                     for n in sorted(per)], left=0)

    if args.plot:
        plot(rows, args.plot)
    if errors:
        print("\nbenchmarks that failed their checks:")
        for e in errors:
            print("  " + e)
        sys.exit(1)


if __name__ == "__main__":
    main()
