#!/usr/bin/env python3
"""Writes a JSON array of about 1 GiB (or the size given) made of the three
corpora one after another, for json_parse_file's row in bench/RESULTS.md:

    bench/scripts/make_big_json.py /tmp/big.json [bytes] [bench-data dir]
"""
import sys

out = sys.argv[1]
target = int(sys.argv[2]) if len(sys.argv) > 2 else 1 << 30
data = sys.argv[3] if len(sys.argv) > 3 else "../shared/bench-data"
parts = [open(f"{data}/{n}.json", "rb").read().strip()
         for n in ("canada", "citm_catalog", "twitter")]
with open(out, "wb") as f:
    f.write(b"[\n")
    n, i = 2, 0
    while n < target:
        if i:
            f.write(b",\n")
            n += 2
        f.write(parts[i % 3])
        n += len(parts[i % 3])
        i += 1
    f.write(b"\n]\n")
