#!/usr/bin/env python3
"""Run rivurov_bench and print rivurov/libtiff throughput ratios.

Benchmarks are named <operation>/<peer>/<data set>; every one counts the
decoded (plain) size in bytes per second. For each operation and data set
this prints both throughputs and their ratio (above 1: rivurov is faster).
For encoding it also prints libtiff writing the same file uncompressed
(libtiff-none) and the ratio against libtiff's LZW time with that fixed
cost of making a file taken off.

  bench/compare.py                       # find the binary in build*/, run it
  bench/compare.py --bench build/bench/rivurov_bench --min-time 0.5
  bench/compare.py --json run.json       # tabulate a saved JSON run
  bench/compare.py -- --benchmark_filter=decode   # extra benchmark flags

Standard library only.
"""

import argparse
import glob
import json
import math
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

OPERATIONS = [
    ("decode", "Decode, mode 2 vs TIFFReadEncodedStrip (LZW)"),
    ("decode_pred", "Decode, mode 3 vs TIFFReadEncodedStrip (LZW, Predictor=2)"),
    ("encode", "Encode, mode 2 vs TIFFWriteEncodedStrip (LZW) in a fresh in-memory file"),
]
# Data sets that measure per-call fixed cost rather than throughput; kept
# out of the geometric means.
FIXED_COST_SETS = ("synthetic-tiny-16B",)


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
        cmd += ["--benchmark_repetitions=%d" % repetitions,
                "--benchmark_report_aggregates_only=true"]
    cmd += extra
    print("running: " + " ".join(cmd), file=sys.stderr)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, check=False)
    if proc.returncode != 0:
        sys.exit("benchmark run failed with exit code %d" % proc.returncode)
    return json.loads(proc.stdout.decode("utf-8"))


def collect(report):
    """{(op, dataset): {peer: bytes_per_second}}, data sets in run order."""
    aggregated = any(b.get("run_type") == "aggregate" for b in report.get("benchmarks", []))
    table, order, errors = {}, [], []
    for b in report.get("benchmarks", []):
        if aggregated and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = name.split("/", 2)
        if len(parts) != 3:
            continue
        op, peer, dataset = parts
        if b.get("error_occurred"):
            errors.append("%s: %s" % (name, b.get("error_message", "error")))
            continue
        bps = b.get("bytes_per_second")
        if not bps:
            continue
        key = (op, dataset)
        if key not in table:
            table[key] = {}
            order.append(key)
        table[key][peer] = float(bps)
    return table, order, errors


def fmt_rate(bps):
    if bps is None:
        return "-"
    mb = bps / 1e6
    return "%.0f" % mb if mb >= 100 else "%.1f" % mb if mb >= 1 else "%.3f" % mb


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def ratio(a, b):
    return a / b if a and b else None


def net_ratio(riv, lzw, none):
    """rivurov against libtiff's LZW time less its uncompressed-file time."""
    if not (riv and lzw and none):
        return None
    t_lzw, t_none = 1.0 / lzw, 1.0 / none  # seconds per byte
    if t_lzw <= t_none:
        return None
    return riv / (1.0 / (t_lzw - t_none))


def geomean(values):
    values = [v for v in values if v]
    if not values:
        return None
    return math.exp(sum(math.log(v) for v in values) / len(values))


def print_table(title, header, rows):
    widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
    print(title)
    line = "  ".join(h.ljust(widths[0]) if i == 0 else h.rjust(widths[i]) for i, h in enumerate(header))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(str(c).ljust(widths[0]) if i == 0 else str(c).rjust(widths[i])
                        for i, c in enumerate(r)))
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", help="path of rivurov_bench (default: newest build*/ one)")
    ap.add_argument("--json", help="read this saved JSON run instead of running")
    ap.add_argument("--save", help="also write the JSON run to this file")
    ap.add_argument("--min-time", default="0.2", help="--benchmark_min_time in seconds (default 0.2)")
    ap.add_argument("--repetitions", type=int, default=1, help="repetitions; medians are used (default 1)")
    ap.add_argument("extra", nargs="*", help="further flags for the benchmark binary (after --)")
    args = ap.parse_args()

    if args.json:
        with open(args.json, encoding="utf-8") as f:
            report = json.load(f)
    else:
        report = run(args.bench or find_binary(), args.min_time, args.repetitions, args.extra)
        if args.save:
            with open(args.save, "w", encoding="utf-8") as f:
                json.dump(report, f, indent=1)

    ctx = report.get("context", {})
    print("host: %s, %s CPUs at %s MHz; benchmark library build: %s; libtiff: %s; corpus: %s" % (
        ctx.get("host_name", "?"), ctx.get("num_cpus", "?"), ctx.get("mhz_per_cpu", "?"),
        ctx.get("library_build_type", "?"), ctx.get("libtiff", "?").splitlines()[0] if ctx.get("libtiff") else "?",
        ctx.get("corpus", "?")))
    print("throughput in MB/s of decoded bytes (1 MB = 10^6 bytes); ratio = rivurov / libtiff, above 1 is faster\n")

    table, order, errors = collect(report)
    for op, title in OPERATIONS:
        keys = [k for k in order if k[0] == op]
        if not keys:
            continue
        rows, ratios, corpus_r, synth_r, net_rs = [], [], [], [], []
        for _, dataset in keys:
            p = table[(op, dataset)]
            riv, lib = p.get("rivurov"), p.get("libtiff")
            r = ratio(riv, lib)
            row = [dataset, fmt_rate(riv), fmt_rate(lib), fmt_ratio(r)]
            if op == "encode":
                none = p.get("libtiff-none")
                nr = net_ratio(riv, lib, none)
                row += [fmt_rate(none), fmt_ratio(nr)]
            rows.append(row)
            if dataset in FIXED_COST_SETS:
                continue
            ratios.append(r)
            (synth_r if dataset.startswith("synthetic-") else corpus_r).append(r)
            if op == "encode":
                net_rs.append(nr)
        header = ["data set", "rivurov", "libtiff", "ratio"]
        if op == "encode":
            header += ["lt-none", "ratio-net"]
        for label, vals in (("geomean corpus", corpus_r), ("geomean synthetic", synth_r), ("geomean all", ratios)):
            g = geomean(vals)
            if g is None:
                continue
            row = [label, "", "", fmt_ratio(g)]
            if op == "encode":
                row += ["", fmt_ratio(geomean(net_rs)) if label == "geomean all" else ""]
            rows.append(row)
        print_table(title, header, rows)
    if any(k[0] == "encode" for k in order):
        print("lt-none: libtiff writing the same file with Compression=None (its fixed cost of a file);")
        print("ratio-net: rivurov against libtiff's LZW time minus that fixed cost.")
    print("geomeans leave out %s (per-call fixed cost, not throughput)." % ", ".join(FIXED_COST_SETS))
    if errors:
        print("\nbenchmarks that failed their checks:")
        for e in errors:
            print("  " + e)
        sys.exit(1)


if __name__ == "__main__":
    main()
