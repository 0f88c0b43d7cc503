#!/bin/sh
# Process tests of the command at edges its other cases leave: the top of
# --indent's range, a streamed fmt whose writer refuses an event (the reading
# is cancelled, which is a failure), and get's value outliving its document.
#
#   edges.sh ORDERLY_BINARY CASE
#
# The program runs through $ORDERLY_EMULATOR when that is set and not empty.
# Exit 0: passed; 77: skipped; else failed.
set -u
bin=$1
case_name=$2
here=$(cd "$(dirname "$0")" && pwd)
fx=$here/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
  echo "FAIL [$case_name]: $*" >&2
  exit 1
}
skip() {
  echo "skipped [$case_name]: $*"
  exit 77
}
orderly() {
  if [ -n "${ORDERLY_EMULATOR:-}" ]; then
    $ORDERLY_EMULATOR "$bin" "$@"
  else
    "$bin" "$@"
  fi
}
# run ARGS...: the command with stdout, stderr and the status captured.
run() {
  orderly "$@" >out 2>err
  status=$?
}

case $case_name in
indent_top)
  # 31 spaces a level is allowed, on both of fmt's roads (streamed, and
  # through a tree when sorting), and the same text on each.
  run --indent 31 "$fx/doc.json"
  [ "$status" -eq 0 ] || fail "--indent 31: status $status: $(cat err)"
  spaces=$(printf '%31s' '')
  grep -q "^$spaces\"name\": \"orderly\",\$" out || fail "no 31-space indent: $(head -3 out)"
  grep -q "^$spaces$spaces\"json\",\$" out || fail "no 62-space indent at the second level"
  mv out streamed.out
  run --indent 31 --sort-keys "$fx/doc.json"
  [ "$status" -eq 0 ] || fail "--indent 31 --sort-keys: status $status: $(cat err)"
  grep -q "^$spaces\"café\": \"€\",\$" out || fail "no 31-space indent sorted: $(head -3 out)"
  run get '' --indent 31 "$fx/doc.json"
  cmp -s out streamed.out || fail "the tree's text at --indent 31 differs from the streamed one"
  run --indent 32 "$fx/doc.json"
  [ "$status" -eq 2 ] || fail "--indent 32: status $status"
  ;;
cancelled_stream)
  # A streamed fmt whose held output cannot grow: the writer refuses, the
  # reading is cancelled, and that is a failure with nothing written, not a
  # success.  The memory is capped just above what a small document needs.
  [ -z "${ORDERLY_EMULATOR:-}" ] || skip "a memory cap would cap the emulator"
  awk 'BEGIN { printf "["; for (i = 0; i < 30000; i++) printf "%d,", i; printf "0]" }' >mid.json
  cap=
  for limit in 4000 6000 8000 10000 12000 16000 20000 24000 32000 40000; do
    if (ulimit -v "$limit" && orderly "$fx/doc.json" >/dev/null 2>&1); then
      cap=$((limit + 2000))
      break
    fi
  done
  [ -n "$cap" ] || skip "the command does not start under a 40 MB cap (a sanitizer build?)"
  (ulimit -v "$cap" && orderly mid.json >out 2>err)
  status=$?
  [ "$status" -eq 1 ] || fail "status $status under a cap of $cap KiB; stderr: $(cat err)"
  [ ! -s out ] || fail "a cancelled text went out: $(head -c 80 out)"
  [ -s err ] || fail "no message"
  # Without the cap the same file goes out whole.
  run mid.json
  [ "$status" -eq 0 ] || fail "uncapped: status $status: $(cat err)"
  [ "$(wc -l <out)" -eq 30003 ] || fail "uncapped: $(wc -l <out) lines"
  ;;
get_kept)
  # get's value outlives the document it came from.  With --lines each
  # record's tree is freed as the next comes (a single document's memory is
  # never given back, so it cannot show there).  Freed memory is filled with
  # a pattern (glibc's perturb, the per-thread cache off so that it applies
  # to every block), so a value read after its block went would show it.
  awk 'BEGIN { for (j = 0; j < 3; j++) { printf "{\"a\": {\"list\": ["; for (i = 0; i < 300; i++) printf "%s\"item %d\"", (i ? "," : ""), i; printf "], \"n\": %d}, \"b\": [true]}\n", j } }' >big.ndjson
  awk 'BEGIN { for (j = 0; j < 3; j++) { printf "{\"list\":["; for (i = 0; i < 300; i++) printf "%s\"item %d\"", (i ? "," : ""), i; printf "],\"n\":%d}\n", j } }' >expected.out
  GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165 MALLOC_PERTURB_=165 \
    orderly get --lines /a --compact big.ndjson >out 2>err
  status=$?
  [ "$status" -eq 0 ] || fail "status $status: $(cat err)"
  cmp -s out expected.out || fail "get --lines /a gave [$(head -c 120 out)]"
  GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165 MALLOC_PERTURB_=165 \
    orderly get --lines /a/list/299 big.ndjson >out 2>err
  printf '"item 299"\n"item 299"\n"item 299"\n' >expected.out
  cmp -s out expected.out || fail "get --lines /a/list/299 gave [$(cat out)]"
  ;;
*)
  fail "unknown case"
  ;;
esac
exit 0
