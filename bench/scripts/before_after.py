#!/usr/bin/env python3
"""Median of every repetition of each benchmark over several runs of two
builds, and the ratio after / before, as a Markdown table.

    bench/scripts/before_after.py --before b1.json b2.json ... --after a1.json a2.json ...

The i-th --before file and the i-th --after file are one pair of runs made
one after the other; the last column gives the ratio of each pair's medians,
which shows how far the ratio moves between pairs.  Rows are in MB/s (ratio
above 1: faster after).
"""
import argparse
import json
import statistics


def samples(paths):
    out = {}
    for path in paths if isinstance(paths, list) else [paths]:
        with open(path) as f:
            doc = json.load(f)
        for b in doc["benchmarks"]:
            if b.get("run_type") == "aggregate" or b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"])
            if "bytes_per_second" in b:
                out.setdefault(name, []).append(b["bytes_per_second"] / 1e6)
            else:
                out.setdefault(name, []).append(b["real_time"])
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--before", nargs="+", required=True)
    p.add_argument("--after", nargs="+", required=True)
    a = p.parse_args()
    before, after = samples(a.before), samples(a.after)
    pairs = [(samples(b), samples(x)) for b, x in zip(a.before, a.after)]
    print("| benchmark | before MB/s | after MB/s | after / before | samples | pair by pair |")
    print("|---|---:|---:|---:|---:|---|")
    for name in sorted(set(before) & set(after)):
        b, x = statistics.median(before[name]), statistics.median(after[name])
        each = [statistics.median(px[name]) / statistics.median(pb[name])
                for pb, px in pairs if name in pb and name in px]
        print(f"| {name} | {b:.0f} | {x:.0f} | {x / b:.2f} | {len(before[name])}, "
              f"{len(after[name])} | {', '.join(f'{r:.2f}' for r in each)} |")


if __name__ == "__main__":
    main()
