#!/bin/sh
# `orderly query '$..id' FILE` against jq's `.. | objects | .id // empty`,
# whole process against whole process, over a document of about 100 MB made
# of the three corpora one after another (bench/scripts/make_big_json.py);
# output to a file, checked to be the same for both.
#
#   bench/scripts/query_vs_jq.sh [ORDERLY]
#
# ORDERLY defaults to build-bench/'s command, else build/'s.  perf is pinned
# (CORE, default 9); ROUNDS (default 3) rounds of REPS (default 5) runs of
# orderly and JQ_REPS (default 3) of jq, one after the other, so that load
# from other work lands on both; the table gives the median of the rounds'
# means of the wall and CPU times and the ratio jq / orderly.  SIZE (bytes,
# default 100000000), ORDERLY_BENCH_DATA.
set -eu
cd "$(dirname "$0")/../.."
data=${ORDERLY_BENCH_DATA:-/work/shared/bench-data}
core=${CORE:-9}
rounds=${ROUNDS:-3}
reps=${REPS:-5}
jq_reps=${JQ_REPS:-3}
size=${SIZE:-100000000}
if [ $# -eq 0 ]; then
  if [ -x build-bench/tools/orderly/orderly ]; then
    set -- build-bench/tools/orderly/orderly
  else
    set -- build/tools/orderly/orderly
  fi
fi
orderly=$1
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
doc=$work/doc.json
python3 bench/scripts/make_big_json.py "$doc" "$size" "$data"

"$orderly" query '$..id' "$doc" >"$work/orderly.out"
jq -c '.. | objects | .id // empty' "$doc" >"$work/jq.out"
if cmp -s "$work/orderly.out" "$work/jq.out"; then
  same="the same $(wc -l <"$work/jq.out") lines"
else
  same="DIFFERENT outputs ($(wc -l <"$work/orderly.out") and $(wc -l <"$work/jq.out") lines)"
fi

measure() {
  file=$1 n=$2
  shift 2
  taskset -c "$core" perf stat -r "$n" -e task-clock "$@" 2>&1 >"$work/sink" |
    awk -v f="$file" '/seconds time elapsed/ { printf "%.4f\n", $1 * 1000 >>(f ".wall") }
      /msec task-clock/ { printf "%.4f\n", $1 >>(f ".cpu") }'
}
r=0
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  measure "$work/jq" "$jq_reps" jq -c '.. | objects | .id // empty' "$doc"
  measure "$work/orderly" "$reps" "$orderly" query '$..id' "$doc"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END {
  printf "%.1f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "document: $(wc -c <"$doc") bytes; outputs: $same"
for t in wall cpu; do
  o=$(median "$work/orderly.$t")
  j=$(median "$work/jq.$t")
  echo "$t ms: orderly $o, jq $j, jq / orderly $(awk -v a="$j" -v b="$o" 'BEGIN { printf "%.1f", a / b }')"
done
