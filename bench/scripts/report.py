#!/usr/bin/env python3
"""Turns Google Benchmark JSON output of object_bench and encode_bench into the
Markdown tables of bench/RESULTS.md.  Uses the median aggregate when the run
had repetitions, else the single run.

    bench/scripts/report.py object.json encode.json
    bench/scripts/report.py encode.json --also encode-earlier.json

--also adds, for each row, the time of the same benchmark in another run, so
that the run-to-run spread on a shared machine is visible next to the figures.
"""
import json
import sys


def runs(path):
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for b in doc["benchmarks"]:
        if b.get("error_occurred"):
            out[b.get("run_name", b["name"])] = None
            continue
        kind = b.get("aggregate_name")
        if kind not in (None, "median"):
            continue
        name = b.get("run_name", b["name"])
        if kind is None and name in out:
            continue  # a repetition; the median comes later and wins
        out[name] = b
    return doc["context"], out


def ns_per_op(b):
    return 1e9 / b["items_per_second"]


def object_rows(results):
    rows = {}
    for name, b in results.items():
        parts = name.split("/")  # object/op/keys/n/impl
        if parts[0] != "object" or b is None:
            continue
        _, op, keys, n, impl = parts
        rows.setdefault((keys, int(n), op), {})[impl] = ns_per_op(b)
    return rows


def object_table(results, also=None):
    rows = object_rows(results)
    other = object_rows(also) if also else None
    ops = ["insert", "lookup_hit", "lookup_miss", "delete", "iterate"]
    extra = " other run: orderly, map |" if other else ""
    lines = ["| keys | members | operation | orderly ns/op | unordered_map ns/op | orderly / map |"
             + extra,
             "|---|---:|---|---:|---:|---:|" + ("---:|" if other else "")]
    for keys in ["short", "long64"]:
        for n in sorted({k[1] for k in rows}):
            for op in ops:
                r = rows.get((keys, n, op))
                if not r or "orderly" not in r or "unordered_map" not in r:
                    continue
                o, m = r["orderly"], r["unordered_map"]
                row = f"| {keys} | {n:,} | {op} | {o:.1f} | {m:.1f} | {o / m:.2f} |"
                if other:
                    r2 = other.get((keys, n, op), {})
                    row += f" {r2.get('orderly', float('nan')):.1f}, " \
                           f"{r2.get('unordered_map', float('nan')):.1f} |"
                lines.append(row)
    return "\n".join(lines)


def encode_table(results, also=None):
    groups = {}
    for name, b in results.items():
        parts = name.split("/")  # encode/corpus/style/impl
        if parts[0] != "encode":
            continue
        _, corpus, style, impl = parts
        groups.setdefault((corpus, style), []).append((impl, b))
    # Speed ratios are the peer's MB/s over orderly's (above 1: the peer is
    # faster); time ratios are orderly's time over the peer's, which differs
    # where the peer writes a text of another length (cJSON, json-c).
    extra = " ms/op, other run |" if also else ""
    lines = ["| corpus | style | library | output bytes | ms/op | MB/s | MB/s ÷ orderly's | "
             "orderly's time ÷ this |" + extra,
             "|---|---|---|---:|---:|---:|---:|---:|" + ("---:|" if also else "")]

    def ms(b):
        return b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6

    for (corpus, style), items in groups.items():
        base = dict(items).get("orderly")
        for impl, b in items:
            if b is None:
                lines.append(f"| {corpus} | {style} | {impl} | failed | | | | |")
                continue
            rate = b["bytes_per_second"] / 1e6
            speed = b["bytes_per_second"] / base["bytes_per_second"] if base else float("nan")
            time = ms(base) / ms(b) if base else float("nan")
            row = (f"| {corpus} | {style} | {impl} | {int(b['out_bytes']):,} | {ms(b):.2f} | "
                   f"{rate:.0f} | {speed:.2f} | {time:.2f} |")
            if also:
                other = also.get(f"encode/{corpus}/{style}/{impl}")
                row += f" {ms(other):.2f} |" if other else " |"
            lines.append(row)
    return "\n".join(lines)


def main(args):
    also = None
    if "--also" in args:
        i = args.index("--also")
        also = runs(args[i + 1])[1]
        args = args[:i] + args[i + 2:]
    for path in args:
        context, results = runs(path)
        print(f"<!-- {path}: {context.get('date')}, {context.get('num_cpus')} CPUs at "
              f"{context.get('mhz_per_cpu')} MHz -->")
        if any(n.startswith("object/") for n in results):
            print(object_table(results, also))
        if any(n.startswith("encode/") for n in results):
            print(encode_table(results, also))
        print()


if __name__ == "__main__":
    main(sys.argv[1:])
