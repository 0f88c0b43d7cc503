#!/bin/sh
# `orderly FILE` against `jq . FILE`, whole process against whole process:
# start-up, reading, formatting and writing to /dev/null, as a user's shell
# would pay for them.
#
#   bench/scripts/cli_vs_jq.sh [ORDERLY...]
#
# ORDERLY defaults to the Release build's command (build-bench/, from `make
# bench`, as the README's install builds it), else build/'s; give several
# binaries (a before and an after) to compare them in the same run.  perf
# itself is pinned (CORE, default 9), so the children inherit the affinity
# and taskset's own exec is not counted.  Each round runs every program on every corpus
# (perf stat -r REPS, jq -r JQ_REPS), one after the other, so that a burst of
# load from another guest lands on all of them; the table gives the median of
# the ROUNDS rounds' means, their spread (min-max) and the ratio jq / orderly,
# for the wall time and then for the CPU time (perf's task-clock), which a
# busy host inflates less: a short run that waits for its core loses a larger
# share of its wall time than a long one.
# Also: CORPORA (default "twitter canada citm_catalog"), ORDERLY_BENCH_DATA.
set -eu
cd "$(dirname "$0")/../.."
data=${ORDERLY_BENCH_DATA:-/work/shared/bench-data}
core=${CORE:-9}
rounds=${ROUNDS:-5}
reps=${REPS:-30}
jq_reps=${JQ_REPS:-10}
corpora=${CORPORA:-"twitter canada citm_catalog"}
if [ $# -eq 0 ]; then
  if [ -x build-bench/tools/orderly/orderly ]; then
    set -- build-bench/tools/orderly/orderly
  else
    set -- build/tools/orderly/orderly
  fi
fi
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }
command -v jq >/dev/null || { echo "jq is not installed" >&2; exit 1; }
for p in "$@"; do
  [ -x "$p" ] || { echo "$p: not an executable" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Mean wall time and CPU time in ms of `reps` runs of the rest of the line,
# appended to FILE.wall and FILE.cpu.
measure() {
  file=$1 n=$2
  shift 2
  taskset -c "$core" perf stat -r "$n" -e task-clock "$@" 2>&1 >/dev/null |
    awk -v f="$file" '/seconds time elapsed/ { printf "%.4f\n", $1 * 1000 >>(f ".wall") }
      /msec task-clock/ { printf "%.4f\n", $1 >>(f ".cpu") }'
}

# The programs: jq, then each orderly binary under its own label.
i=0
for p in "$@"; do
  i=$((i + 1))
  echo "$p" >"$work/prog.$i"
done
count=$i

r=0
while [ "$r" -lt "$rounds" ]; do
  r=$((r + 1))
  for c in $corpora; do
    f=$data/$c.json
    [ -f "$f" ] || { echo "$f: no such corpus" >&2; exit 1; }
    measure "$work/t.jq.$c" "$jq_reps" jq . "$f"
    i=0
    while [ "$i" -lt "$count" ]; do
      i=$((i + 1))
      measure "$work/t.$i.$c" "$reps" "$(cat "$work/prog.$i")" "$f"
    done
  done
done

# median, min and max of a file of numbers
stats() { sort -n "$1" | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'; }

echo "core $core, $rounds rounds; orderly: mean of $reps runs per round, jq: of $jq_reps;"
echo "median of the rounds in ms (min-max); ratio = jq median / orderly median"
for kind in wall cpu; do
  echo
  [ $kind = wall ] && echo "Wall time:" || echo "CPU time (task-clock):"
  echo
  printf '| corpus | jq ms |'
  i=0
  while [ "$i" -lt "$count" ]; do
    i=$((i + 1))
    printf ' %s ms | ratio |' "$(cat "$work/prog.$i")"
  done
  echo
  printf '|---|---:|'
  i=0
  while [ "$i" -lt "$count" ]; do i=$((i + 1)); printf -- '---:|---:|'; done
  echo
  for c in $corpora; do
    set -- $(stats "$work/t.jq.$c.$kind")
    jq_median=$1
    printf '| %s | %s (%s-%s) |' "$c" "$1" "$2" "$3"
    i=0
    while [ "$i" -lt "$count" ]; do
      i=$((i + 1))
      set -- $(stats "$work/t.$i.$c.$kind")
      printf ' %s (%s-%s) | %s |' "$1" "$2" "$3" \
        "$(awk -v a="$jq_median" -v b="$1" 'BEGIN { printf "%.1fx", a / b }')"
    done
    echo
  done
done
