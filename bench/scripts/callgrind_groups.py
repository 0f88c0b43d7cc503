#!/usr/bin/env python3
"""Groups the self cost (instructions) of a callgrind profile of the encoder by
concern, as in bench/RESULTS.md.  Profile the timed call only:

    valgrind --tool=callgrind --toggle-collect='*orderly_timed_encode*' \\
        --callgrind-out-file=cg.out build-bench/bench/encode_bench \\
        --benchmark_filter='encode/citm_catalog/compact/orderly$' --benchmark_min_time=0.01
    bench/scripts/callgrind_groups.py cg.out

The first matching pattern wins, so the order below matters.
"""
import re
import subprocess
import sys

GROUPS = [
    ("number text (digits, layout)", r"digits\.cpp|real_text\.cpp|big_int\.cpp"),
    ("integer text (to_chars)", r"charconv"),
    ("visited table (hash, buckets, entry malloc/free)",
     r"key_hash|hash_table_(get|set|del)|malloc\.c|json_mem_(alloc|free)"),
    ("sink (buffer_sink + memcpy)", r"buffer_sink|memmove|memcpy"),
    ("string escaping + UTF-8", r"escape\.cpp|utf8\.cpp"),
    ("sorting (qsort, compare_keys) and memcmp", r"msort|qsort|compare_keys|memcmp"),
    ("tree walk (encode_value/container, members, accessors)",
     r"encoder\.cpp|value\.cpp|object\.cpp|hash_table_(first|next|entry)"),
]
LINE = re.compile(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)")


def group(profile):
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--auto=no", profile],
                         capture_output=True, text=True, check=True).stdout
    total = 0
    cost = {name: 0 for name, _ in GROUPS}
    other = 0
    for line in out.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        n = int(m.group(1).replace(",", ""))
        function = m.group(2)
        if "PROGRAM TOTALS" in function:
            total = n
            continue
        for name, pattern in GROUPS:
            if re.search(pattern, function):
                cost[name] += n
                break
        else:
            other += n
    print(f"== {profile}: {total:,} instructions")
    for name, _ in GROUPS:
        if cost[name]:
            print(f"  {name}: {100 * cost[name] / total:.1f}%")
    print(f"  other: {100 * other / total:.1f}%")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        group(path)
