#!/bin/sh
# Builds the libFuzzer targets and runs each one for the given number of
# seconds (default 60), all at once.  Any crash, leak, sanitizer report or
# mismatch (the fuzzers abort on one) fails the script; the inputs that did it
# are left in the build directory's fuzz-artifacts/.  Inputs saved under
# fuzz/regressions/<target>/ are replayed first and must pass.
#
#   fuzz/run.sh [seconds]        ORDERLY_FUZZ_BUILD=dir to build elsewhere
set -eu

seconds=${1:-60}
case $seconds in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORDERLY_FUZZ_BUILD:-$root/build-fuzz}
targets="fuzz_utf8 fuzz_object fuzz_encoder fuzz_reals fuzz_parse fuzz_writer fuzz_patch fuzz_path"

if ! command -v clang++ >/dev/null 2>&1; then
  "$root/tools/install-deps" clang libclang-rt-dev
fi
jobs=$(nproc 2>/dev/null || echo 2)

# The fuzz preset: clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
status=0

# Known inputs first: a regression that comes back fails at once.
for t in $targets; do
  dir=$root/fuzz/regressions/$t
  [ -d "$dir" ] || continue
  set -- "$dir"/*
  [ -e "$1" ] || continue
  if ! "$build/fuzz/$t" -runs=1 "$@" >"$build/$t.regressions.log" 2>&1; then
    echo "$t: a regression input fails again:" >&2
    tail -n 30 "$build/$t.regressions.log" >&2
    status=1
  fi
done
[ $status -eq 0 ] || exit $status

# Fuzz: a scratch corpus per target, grown from the committed seeds.
for t in $targets; do
  work=$build/fuzz-corpus/$t
  mkdir -p "$work"
  # Each target's dictionary of boundary values (fuzz/<target>.dict).
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -dict="$root/fuzz/$t.dict" -artifact_prefix="$artifacts/$t-" "$work" "$root/fuzz/corpus/$t" \
    >"$build/$t.log" 2>&1 &
  echo $! >"$build/$t.pid"
done

for t in $targets; do
  if wait "$(cat "$build/$t.pid")"; then
    result=ok
  else
    result=FAILED
    status=1
  fi
  rm -f "$build/$t.pid"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/$t.log")
  printf '%-14s %-7s %10s execs/s %12s execs\n' "$t" "$result" "${rate:-?}" "${execs:-?}"
  if [ "$result" = FAILED ]; then
    echo "---- $t (log: $build/$t.log)" >&2
    grep -E '^(fuzz_[a-z0-9]+:|  got:|  want:|==[0-9]+==ERROR|SUMMARY)' "$build/$t.log" >&2 || true
    tail -n 15 "$build/$t.log" >&2
  fi
done
exit $status
