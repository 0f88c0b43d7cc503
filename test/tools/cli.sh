#!/bin/sh
# Process tests of the orderly command, run as its users run it: each case
# calls the built binary on the fixtures beside this script (or on the
# benchmark corpora, when they are there) and checks its standard output,
# standard error, exit status and the files it leaves.
#
#   cli.sh ORDERLY_BINARY ORDERLY_HEADER CASE
#
# Exit 0: passed; 77: skipped (CTest's SKIP_RETURN_CODE); else failed.
# ORDERLY_EMULATOR, when set, runs the binary (a 32-bit build on a kernel
# that cannot): every case goes through it.
set -u
bin=$1
header=$2
case_name=$3
here=$(cd "$(dirname "$0")" && pwd)
fx=$here/fixtures
# The benchmark corpora sit beside the project's checkout, as ../shared/bench-data.
corpora=${ORDERLY_BENCH_DATA:-$(cd "$here/../../.." && pwd)/shared/bench-data}
work=$(mktemp -d)
emulated=no
if [ -n "${ORDERLY_EMULATOR:-}" ]; then
  # A program of one path that execs the emulator on the binary, so that the
  # cases, pipes, script(1) and GNU time included, start it as they would
  # start the binary itself.
  emulated=yes
  real_bin=$bin
  launcher=$(mktemp -d)
  bin=$launcher/orderly
  printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$ORDERLY_EMULATOR" "$real_bin" >"$bin"
  chmod +x "$bin"
  trap 'rm -rf "$work" "$launcher"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
cd "$work" || exit 1

fail() {
  echo "FAIL [$case_name]: $*" >&2
  exit 1
}
skip() {
  echo "skipped [$case_name]: $*"
  exit 77
}

# run ARGS...: runs the command with stdout, stderr and the status captured.
run() {
  "$bin" "$@" >out 2>err
  status=$?
}
# run_in INPUT ARGS...: the same with INPUT on standard input.
run_in() {
  input=$1
  shift
  "$bin" "$@" <"$input" >out 2>err
  status=$?
}
expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1; stderr: $(cat err)"
}
expect_out() {
  printf '%s\n' "$1" >want
  cmp -s want out || fail "stdout differs: got [$(cat out)], want [$1]"
}
expect_err() {
  printf '%s\n' "$1" >want
  cmp -s want err || fail "stderr differs: got [$(cat err)], want [$1]"
}
expect_no_out() { [ ! -s out ] || fail "stdout not empty: $(cat out)"; }
expect_no_err() { [ ! -s err ] || fail "stderr not empty: $(cat err)"; }
expect_usage() {
  expect_status 2
  expect_no_out
  grep -q '^usage: orderly' err || fail "no usage text on stderr: $(cat err)"
  grep -q -e "$1" err || fail "stderr does not say '$1': $(cat err)"
}
# The canonical text of a JSON file, for comparing documents.
canonical() { "$bin" --compact --sort-keys "$1"; }
no_temporaries() {
  leftover=$(ls -A "$1" | grep orderly- || true)
  [ -z "$leftover" ] || fail "temporary files left: $leftover"
}

doc_indented='{
  "name": "orderly",
  "tags": [
    "json",
    "c"
  ],
  "n": 1.5e3,
  "nested": {
    "z": true,
    "a": null
  },
  "café": "€"
}'

case $case_name in

fmt_default)
  run "$fx/doc.json"
  expect_status 0; expect_no_err; expect_out "$doc_indented"
  run fmt "$fx/doc.json"
  expect_status 0; expect_out "$doc_indented"
  ;;

fmt_options)
  run --compact "$fx/doc.json"
  expect_status 0; expect_out '{"name":"orderly","tags":["json","c"],"n":1.5e3,"nested":{"z":true,"a":null},"café":"€"}'
  run --indent 0 --sort-keys "$fx/doc.json"
  expect_status 0; expect_out '{"café": "€", "n": 1.5e3, "name": "orderly", "nested": {"a": null, "z": true}, "tags": ["json", "c"]}'
  run --indent=1 --ascii "$fx/doc.json"
  expect_status 0
  grep -q '^ "caf\\u00E9": "\\u20AC"$' out || fail "ascii/indent 1: $(cat out)"
  printf '[3.14159265358979, 0.1, 1e300]' >reals.json
  run --compact --precision 3 reals.json
  expect_status 0; expect_out '[3.14,0.1,1e300]'
  run --compact --precision=17 reals.json
  expect_status 0; expect_out '[3.14159265358979,0.10000000000000001,1.0000000000000001e300]'
  ;;

fmt_stdin_and_files)
  run_in "$fx/doc.json" --compact
  expect_status 0; expect_out '{"name":"orderly","tags":["json","c"],"n":1.5e3,"nested":{"z":true,"a":null},"café":"€"}'
  run_in "$fx/doc.json" --compact - "$fx/doc.json"
  expect_status 0
  [ "$(wc -l <out)" -eq 2 ] || fail "two documents, two lines: $(cat out)"
  printf '  "scalar"  ' >scalar.json
  run scalar.json
  expect_status 0; expect_out '"scalar"'
  ;;

fmt_errors)
  run "$fx/bad.json"
  expect_status 1; expect_no_out
  expect_err "$fx/bad.json:5:5: expected a value"
  # The other files still go through; the status says one failed.
  run --compact "$fx/bad.json" "$fx/doc.json"
  expect_status 1
  [ "$(wc -l <out)" -eq 1 ] || fail "the good file's output: $(cat out)"
  run missing.json
  expect_status 1; expect_no_out
  grep -q "^orderly: cannot open 'missing.json': No such file or directory$" err || fail "$(cat err)"
  printf '' >empty.json
  run empty.json
  expect_status 1
  grep -q '^empty.json:1:1: ' err || fail "$(cat err)"
  printf '{"a":1} {"b":2}' >two.json
  run two.json
  expect_status 1
  grep -q '^two.json:1:9: ' err || fail "$(cat err)"
  printf '["\377"]' >utf8.json
  run utf8.json
  expect_status 1
  grep -q '^utf8.json:1:3: ' err || fail "$(cat err)"
  run "$work"
  expect_status 1
  grep -q 'Is a directory' err || fail "$(cat err)"
  ;;

check)
  run check "$fx/doc.json" "$fx/doc2.json"
  expect_status 0; expect_no_out; expect_no_err
  run check "$fx/bad.json" "$fx/doc.json" "$fx/bad_lines.ndjson"
  expect_status 1; expect_no_out
  [ "$(wc -l <err)" -eq 2 ] || fail "one line per bad file: $(cat err)"
  grep -qx "$fx/bad.json:5:5: expected a value" err || fail "$(cat err)"
  grep -qx "$fx/bad_lines.ndjson:2:1: unexpected text after the value" err || fail "$(cat err)"
  run_in "$fx/bad.json" check
  expect_status 1
  grep -q '^<stdin>:5:5: ' err || fail "$(cat err)"
  ;;

lines)
  run --lines "$fx/lines.ndjson"
  expect_status 0; expect_no_err
  expect_out '{"id":1,"user":{"name":"ann"}}
{"id":2,"user":{"name":"bob"}}
{"id":3,"user":{"name":"cy"}}'
  run --lines --sort-keys --indent 4 "$fx/lines.ndjson"
  expect_status 0
  [ "$(wc -l <out)" -eq 3 ] || fail "compact lines whatever the indent: $(cat out)"
  run check --lines "$fx/lines.ndjson"
  expect_status 0; expect_no_out; expect_no_err
  run check --lines "$fx/bad_lines.ndjson"
  expect_status 1
  expect_err "$fx/bad_lines.ndjson:3:9: expected a string key after ','"
  # A bad line is reported and the lines after it go on.
  run --lines "$fx/bad_lines.ndjson"
  expect_status 1
  expect_out '{"id":1}
{"id":2}
{"id":4}'
  expect_err "$fx/bad_lines.ndjson:3:9: expected a string key after ','"
  run get --lines /user/name "$fx/lines.ndjson"
  expect_status 0; expect_out '"ann"
"bob"
"cy"'
  run get --lines /id/x "$fx/lines.ndjson"
  expect_status 1
  expect_err "$fx/lines.ndjson:1: '/id/x' names nothing"
  printf '{"id":1}\n{"id":2}\n\n{"no":3}\n' >gap.ndjson
  run get --lines /id gap.ndjson
  expect_status 1
  expect_err "gap.ndjson:4: '/id' names nothing"
  run_in "$fx/lines.ndjson" patch --lines "$fx/patch.json"
  expect_status 1
  grep -q '^<stdin>:1: operation 0 (replace /name): the path names nothing' err || fail "$(cat err)"
  ;;

get)
  run get /tags/1 "$fx/doc.json"
  expect_status 0; expect_no_err; expect_out '"c"'
  run get --raw /café "$fx/doc.json"
  expect_status 0; expect_out '€'
  run get --raw /nested "$fx/doc.json"
  expect_status 0; expect_out '{
  "z": true,
  "a": null
}'
  run get '' "$fx/doc.json" --compact
  expect_status 0; expect_out '{"name":"orderly","tags":["json","c"],"n":1.5e3,"nested":{"z":true,"a":null},"café":"€"}'
  run_in "$fx/doc.json" get /n
  expect_status 0; expect_out '1.5e3'
  for missing in /tags/2 /tags/- /nope /name/0 name; do
    run get "$missing" "$fx/doc.json"
    expect_status 1; expect_no_out
    expect_err "$fx/doc.json: '$missing' names nothing"
  done
  ;;

patch)
  run patch "$fx/patch.json" "$fx/doc.json" --compact
  expect_status 0; expect_no_err
  expect_out '{"name":"tidy","tags":["json","c","cli"],"nested":{"z":true},"café":"€","count":1.5e3}'
  run_in "$fx/doc.json" patch "$fx/failing_patch.json"
  expect_status 1; expect_no_out
  expect_err "<stdin>: operation 1 (test /name): test failed: the value differs (applying $fx/failing_patch.json)"
  run patch "$fx/bad.json" "$fx/doc.json"
  expect_status 1; expect_no_out
  expect_err "$fx/bad.json:5:5: expected a value"
  printf '{"op":"add"}' >notarray.json
  run patch notarray.json "$fx/doc.json"
  expect_status 1
  grep -q 'the patch is not an array' err || fail "$(cat err)"
  ;;

merge)
  run merge "$fx/merge.json" "$fx/doc.json" --compact
  expect_status 0; expect_no_err
  expect_out '{"tags":["json","c"],"n":1.5e3,"nested":{"z":false,"a":null,"b":[1]},"café":"€","new":{"k":"v"}}'
  printf '[1]' >arr.json
  run_in arr.json merge "$fx/merge.json" --compact
  expect_status 0
  expect_out '{"nested":{"z":false,"b":[1]},"new":{"k":"v"}}'
  ;;

diff)
  # As diff(1): 1 when the documents differ, 0 when equal, 2 for trouble.
  run diff "$fx/doc.json" "$fx/doc2.json" --compact
  expect_status 1; expect_no_err
  cp out d.json
  run patch d.json "$fx/doc.json"
  expect_status 0
  cp out patched.json
  [ "$(canonical patched.json)" = "$(canonical "$fx/doc2.json")" ] || fail "the diff does not patch A into B"
  run diff "$fx/doc.json" "$fx/doc.json"
  expect_status 0; expect_out '[]'
  run_in "$fx/doc2.json" diff "$fx/doc.json" - --compact
  expect_status 1
  cmp -s out d.json || fail "B from standard input"
  run diff "$fx/doc.json" "$fx/bad.json"
  expect_status 2; expect_no_out
  expect_err "$fx/bad.json:5:5: expected a value"
  ;;

in_place)
  cp "$fx/doc.json" a.json
  cp "$fx/doc.json" b.json
  chmod 640 a.json
  run -i a.json b.json --indent 3
  expect_status 0; expect_no_out; expect_no_err
  [ "$(stat -c %a a.json)" = 640 ] || fail "mode not kept: $(stat -c %a a.json)"
  grep -q '^   "name": "orderly",$' a.json || fail "not rewritten: $(cat a.json)"
  cmp -s a.json b.json || fail "both files rewritten alike"
  no_temporaries .
  # A file that does not parse is left exactly as it was; the others change.
  cp "$fx/bad.json" bad.json
  cp "$fx/doc.json" c.json
  run -i bad.json c.json --compact
  expect_status 1
  cmp -s bad.json "$fx/bad.json" || fail "the bad file was touched"
  [ "$(wc -l <c.json)" -eq 1 ] || fail "the good file not rewritten"
  expect_err "bad.json:5:5: expected a value"
  no_temporaries .
  # patch -i: a failing test leaves the file alone; a good patch rewrites it.
  mkdir sub
  cp "$fx/doc.json" sub/doc.json
  run patch -i "$fx/failing_patch.json" sub/doc.json
  expect_status 1
  cmp -s sub/doc.json "$fx/doc.json" || fail "a failed patch touched the file"
  no_temporaries sub
  run patch --in-place --compact "$fx/patch.json" sub/doc.json
  expect_status 0; expect_no_out
  grep -q '"name":"tidy"' sub/doc.json || fail "$(cat sub/doc.json)"
  no_temporaries sub
  cp "$fx/doc.json" m.json
  run merge -i "$fx/merge.json" m.json
  expect_status 0
  run get /new/k m.json
  expect_out '"v"'
  # A directory that cannot take the temporary file: the file is untouched.
  mkdir ro
  cp "$fx/doc.json" ro/doc.json
  chmod 555 ro
  if [ "$(id -u)" -ne 0 ]; then
    run -i ro/doc.json
    expect_status 1
    cmp -s ro/doc.json "$fx/doc.json" || fail "file in a read-only directory was touched"
  fi
  chmod 755 ro
  run_in "$fx/doc.json" -i -
  expect_usage 'cannot rewrite standard input'
  ;;

usage)
  run --bogus; expect_usage "unknown option '--bogus'"
  run get; expect_usage "'get' needs a POINTER"
  run get /a b c; expect_usage "at most one FILE"
  run patch; expect_usage "needs a PATCH file"
  run merge; expect_usage "needs a PATCH file"
  run diff a.json; expect_usage "needs two files"
  run diff - -; expect_usage "only one of A and B"
  run --indent; expect_usage "needs a number"
  run --indent 32 x; expect_usage "from 0 to 31"
  run --indent=x x; expect_usage "from 0 to 31"
  run --precision 0 x; expect_usage "from 1 to 31"
  run --compact=1 x; expect_usage "takes no value"
  run --raw x; expect_usage "'get' and 'query' only"
  run check -i x; expect_usage "-i is for"
  run diff --lines a b; expect_usage "not for 'diff'"
  run -i; expect_usage "needs a FILE"
  run patch -i p.json; expect_usage "needs a FILE"
  ;;

help_and_version)
  run --help
  expect_status 0; expect_no_err
  for word in 'usage: orderly' check get patch merge diff --indent --compact --sort-keys --ascii \
      --precision --lines --raw -i --allow-comments --allow-trailing-commas --big-numbers-exact --version; do
    grep -q -e "$word" out || fail "--help does not mention $word"
  done
  run check --help
  expect_status 0
  grep -q '^usage:' out || fail "check --help"
  run --version
  expect_status 0; expect_no_err
  version=$(sed -n 's/^#define ORDERLY_VERSION_STRING "\(.*\)"$/\1/p' "$header")
  expect_out "orderly $version"
  if [ -w /dev/full ]; then
    "$bin" --help >/dev/full 2>err
    [ $? -eq 1 ] || fail "--help into a full device must fail"
    "$bin" "$fx/doc.json" >/dev/full 2>err
    [ $? -eq 1 ] || fail "fmt into a full device must fail"
    grep -q 'write error' err || fail "$(cat err)"
  fi
  ;;

input_options)
  # Accepted once the library defines the flag, else a usage error.
  printf '{"a": [1, 2,], // note\n "b": 1}' >lenient.json
  for opt in --allow-comments --allow-trailing-commas --big-numbers-exact; do
    case $opt in
      --allow-comments) flag=JSON_PARSE_ALLOW_COMMENTS ;;
      --allow-trailing-commas) flag=JSON_PARSE_ALLOW_TRAILING_COMMAS ;;
      *) flag=JSON_PARSE_BIG_NUMBERS_EXACT ;;
    esac
    run "$opt" "$fx/doc.json" --compact
    if grep -q "#define $flag" "$header"; then
      expect_status 0
    else
      expect_usage "'$opt' is not supported"
    fi
  done
  if grep -q '#define JSON_PARSE_ALLOW_COMMENTS' "$header" && grep -q '#define JSON_PARSE_ALLOW_TRAILING_COMMAS' "$header"; then
    run --allow-comments --allow-trailing-commas --compact lenient.json
    expect_status 0; expect_out '{"a":[1,2],"b":1}'
  fi
  # Numbers beyond int64 and the double range come back as they were
  # written, streamed and through a tree alike; without the option they fail.
  printf '{"id": 18446744073709551616, "big": 1e400, "x": 0.1}' >big.json
  for sorted in "" --sort-keys; do
    run --big-numbers-exact --compact $sorted big.json
    expect_status 0
    if [ -n "$sorted" ]; then
      expect_out '{"big":1e400,"id":18446744073709551616,"x":0.1}'
    else
      expect_out '{"id":18446744073709551616,"big":1e400,"x":0.1}'
    fi
  done
  # Without the option too: every valid number comes through.
  run --compact big.json
  expect_status 0; expect_out '{"id":18446744073709551616,"big":1e400,"x":0.1}'
  ;;

fmt_streamed)
  # fmt without --sort-keys streams; an empty patch prints the same document
  # through its tree, and `get ''` through the value it builds from the
  # events.  All must agree byte for byte, errors included.
  printf '[]' >nop.json
  printf '[-0, 1E2, -0.0, 1e-400, 0.1e1, 5e-324, 1.7976931348623157e308, 9223372036854775807,\n' >edge.json
  printf ' -9223372036854775808, "\\u0000\\ud83d\\ude00\\/\\t", "caf\303\251 \342\202\254", {}, [], {"": [{}, []]},\n' >>edge.json
  printf ' {"k": {"k": {"k": [true, false, null]}}}, 123.456e-7]\n' >>edge.json
  printf '[1e400]' >range_real.json
  printf '{"n": 99999999999999999999}' >range_int.json
  printf '' >empty.json
  printf '{"a":1} {"b":2}' >two.json
  printf '["\377"]' >utf8.json
  printf '[1, 2' >short.json
  printf '  "scalar"  ' >scalar.json
  awk 'BEGIN { for (i = 0; i < 2100; i++) printf "["; for (i = 0; i < 2100; i++) printf "]" }' >deep.json
  awk 'BEGIN { for (i = 0; i < 2000; i++) printf "["; for (i = 0; i < 2000; i++) printf "]" }' >deep_ok.json
  printf '// c\n{"a": [1, 2,], /* d */ "b": 1,}' >lenient.json
  # A short text, then one longer than every buffer on the way.
  awk 'BEGIN { printf "[\"a\", \""; for (i = 0; i < 100000; i++) printf "x"; printf "\"]" }' >long_string.json
  for f in "$fx"/*.json "$fx"/*.ndjson edge.json range_real.json range_int.json empty.json two.json utf8.json \
      short.json scalar.json deep.json deep_ok.json lenient.json long_string.json; do
    for opts in "" --compact "--indent 0" "--indent 7" --ascii "--ascii --indent 1" "--precision 3" \
        "--precision 17 --compact" "--allow-comments --allow-trailing-commas"; do
      # shellcheck disable=SC2086
      "$bin" $opts "$f" >streamed.out 2>streamed.err
      s_status=$?
      for how in patch get; do
        if [ $how = patch ]; then
          # shellcheck disable=SC2086
          "$bin" patch nop.json $opts "$f" >tree.out 2>tree.err
        else
          # shellcheck disable=SC2086
          "$bin" get '' $opts "$f" >tree.out 2>tree.err
        fi
        t_status=$?
        [ $s_status -eq $t_status ] || fail "$f [$opts]: status $s_status streamed, $t_status by $how"
        cmp -s streamed.out tree.out || fail "$f [$opts]: the streamed text differs from $how's"
        cmp -s streamed.err tree.err || fail "$f [$opts]: stderr [$(cat streamed.err)], $how [$(cat tree.err)]"
      done
    done
  done
  # A bad file writes nothing on stdout, as the tree path does.
  run short.json
  expect_status 1; expect_no_out; expect_err "short.json:1:6: unexpected end of input: expected ',' or ']' after an array element"
  # Nor one whose text outgrows the first, small block that holds it.
  awk 'BEGIN { printf "["; for (i = 0; i < 40000; i++) printf "%d,", i; printf "x]" }' >long_bad.json
  run long_bad.json
  expect_status 1; expect_no_out; expect_err "long_bad.json:1:228892: expected a value"
  # From a pipe, a text past what is held goes out as it comes; the error
  # and the status are still the tree path's.
  cat deep.json | "$bin" --indent 7 >out 2>err
  status=$?
  expect_status 1; expect_err '<stdin>:1:2049: nesting too deep'
  # A text that outgrows what is held meets a full device while it streams,
  # from a pipe and from a file read twice.
  if [ -w /dev/full ]; then
    cat deep_ok.json | "$bin" --indent 7 >/dev/full 2>err
    status=$?
    expect_status 1
    expect_err 'orderly: write error on standard output: No space left on device'
    "$bin" --indent 7 deep_ok.json >/dev/full 2>err
    status=$?
    expect_status 1
    expect_err 'orderly: write error on standard output: No space left on device'
  fi
  run_in edge.json --compact
  expect_status 0
  "$bin" patch nop.json --compact edge.json >tree.out
  cmp -s out tree.out || fail "standard input streamed differs"
  ;;

fmt_streamed_corpora)
  [ -d "$corpora" ] || skip "no corpora in $corpora"
  printf '[]' >nop.json
  for f in canada citm_catalog twitter; do
    src=$corpora/$f.json
    [ -f "$src" ] || skip "no $src"
    for opts in "" --compact "--indent 4" --ascii "--precision 5" "--precision 17 --indent 0"; do
      # shellcheck disable=SC2086
      "$bin" $opts "$src" >streamed.out 2>streamed.err || fail "$f [$opts]: $(cat streamed.err)"
      # shellcheck disable=SC2086
      "$bin" patch nop.json $opts "$src" >tree.out 2>&1 || fail "$f [$opts] from the tree: $(cat tree.out)"
      [ -s streamed.out ] || fail "$f [$opts]: no text"
      cmp -s streamed.out tree.out || fail "$f [$opts]: the streamed text differs from the tree's"
      # shellcheck disable=SC2086
      "$bin" get '' $opts "$src" >got.out 2>&1 || fail "$f [$opts] by get: $(cat got.out)"
      cmp -s streamed.out got.out || fail "$f [$opts]: the streamed text differs from get's"
    done
  done
  ;;

large_fmt)
  # One document of ORDERLY_LARGE_MB (default 400) MB formats in bounded
  # memory: fmt streams it, holding no tree.
  [ -x /usr/bin/time ] || skip "no /usr/bin/time (tools/install-deps installs it)"
  mb=${ORDERLY_LARGE_MB:-400}
  # As for large_lines: a sanitizer's own memory says nothing of the
  # command's, so the bound is checked on a plain build only.
  sanitized=no
  # Under the emulator the peak is the emulator's own, as with a sanitizer.
  if [ $emulated = yes ] || grep -q -e __asan_init -e __tsan_init "$bin"; then
    sanitized=yes
    mb=16
  fi
  avail_kb=$(df -Pk . | awk 'NR==2 {print $4}')
  [ "$avail_kb" -gt $((mb * 3 * 1024)) ] || skip "not enough disk space for $mb MB"
  mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  [ "${mem_kb:-0}" -gt $((512 * 1024)) ] || skip "machine too small"
  # Written compact, so that --compact must give it back unchanged.
  rec='{"id":123456,"name":"a \\"quoted\\" record\\n","tags":["x","y"],"score":-0.125,"big":1e300,"ok":true,"none":null}'
  awk -v rec="$rec" -v n=$((mb * 1024 * 1024 / (${#rec} + 1))) \
    'BEGIN { printf "{\"records\":["; for (i = 1; i < n; i++) printf "%s,", rec; printf "%s]}\n", rec }' >big.json
  /usr/bin/time -f '%M' -o rss "$bin" --compact big.json >big.out 2>err
  status=$?
  expect_status 0; expect_no_err
  cmp -s big.json big.out || fail "the document did not come back unchanged"
  peak_kb=$(tail -n 1 rss)
  [ $sanitized = yes ] || [ "$peak_kb" -lt $((64 * 1024)) ] || fail "peak RSS $peak_kb KiB for $mb MB"
  echo "fmt --compact on $mb MB: peak RSS $peak_kb KiB"
  # Indented, the text grows and still goes out as it comes.
  rm big.out
  /usr/bin/time -f '%M' -o rss "$bin" big.json 2>err | tail -n 3 >tail.out
  expect_no_err
  printf '    }\n  ]\n}\n' >want
  cmp -s want tail.out || fail "the indented text does not end the document: $(cat tail.out)"
  peak_kb=$(tail -n 1 rss)
  [ $sanitized = yes ] || [ "$peak_kb" -lt $((64 * 1024)) ] || fail "peak RSS $peak_kb KiB indented"
  ;;

allow_comments)
  printf '// settings\n{\n  "a": 1, /* the first */\n  "b": [true, null] // last\n}\n' >c.json
  run c.json
  expect_status 1; expect_no_out; expect_err 'c.json:1:1: expected a value'
  run --allow-comments --compact c.json
  expect_status 0; expect_no_err; expect_out '{"a":1,"b":[true,null]}'
  # Every read takes the flag: the tree commands, check, --lines and PATCH.
  run --allow-comments --sort-keys --compact c.json
  expect_status 0; expect_out '{"a":1,"b":[true,null]}'
  run check c.json
  expect_status 1; expect_err 'c.json:1:1: expected a value'
  run check --allow-comments c.json
  expect_status 0; expect_no_err
  run get --allow-comments /b/0 c.json
  expect_status 0; expect_out 'true'
  printf '[/* rename */ {"op": "move", "from": "/a", "path": "/z"}]' >p.json
  run patch --compact p.json c.json --allow-comments
  expect_status 0; expect_out '{"b":[true,null],"z":1}'
  run patch --compact p.json "$fx/doc.json"
  expect_status 1; expect_err 'p.json:1:2: expected a value'
  printf '{"a":1} // one\n[2] /* two */\n' >c.ndjson
  run --lines --allow-comments c.ndjson
  expect_status 0; expect_out '{"a":1}
[2]'
  run --allow-comments --allow-trailing-commas --compact "$fx/doc.json"
  expect_status 0
  cp out plain.out
  run --compact "$fx/doc.json"
  cmp -s out plain.out || fail "the flags change a strict document's text"
  printf '{"a": 1 /* open' >open.json
  run --allow-comments open.json
  expect_status 1; expect_no_out; expect_err 'open.json:1:9: unclosed comment'
  run -i --allow-comments c.json
  expect_status 0
  run --compact c.json
  expect_out '{"a":1,"b":[true,null]}'
  ;;

allow_trailing_commas)
  printf '{\n  "a": [1, 2,],\n  "b": {"c": 3,},\n}\n' >t.json
  run t.json
  expect_status 1; expect_no_out; expect_err "t.json:2:14: expected a value after ',' (no trailing comma)"
  run --allow-trailing-commas --compact t.json
  expect_status 0; expect_no_err; expect_out '{"a":[1,2],"b":{"c":3}}'
  run --allow-trailing-commas --sort-keys --indent 0 t.json
  expect_status 0; expect_out '{"a": [1, 2], "b": {"c": 3}}'
  run check --allow-trailing-commas t.json
  expect_status 0; expect_no_err
  run get --allow-trailing-commas /b/c t.json
  expect_status 0; expect_out '3'
  run diff --allow-trailing-commas --compact t.json "$fx/doc.json"
  expect_status 1
  run diff --compact t.json "$fx/doc.json"
  expect_status 2; expect_no_out; expect_err "t.json:2:14: expected a value after ',' (no trailing comma)"
  # One comma, and only before a closing bracket; comments stay refused.
  printf '[1,,2]' >two_commas.json
  run --allow-trailing-commas two_commas.json
  expect_status 1; expect_err 'two_commas.json:1:4: expected a value'
  printf '[,]' >lone.json
  run --allow-trailing-commas lone.json
  expect_status 1; expect_err 'lone.json:1:2: expected a value'
  printf '[1,] // c' >with_comment.json
  run --allow-trailing-commas with_comment.json
  expect_status 1; expect_no_out
  grep -q '^with_comment.json:1:6: ' err || fail "$(cat err)"
  ;;

corpora)
  [ -d "$corpora" ] || skip "no corpora in $corpora"
  for f in canada citm_catalog twitter; do
    src=$corpora/$f.json
    [ -f "$src" ] || skip "no $src"
    run "$src"
    expect_status 0; expect_no_err
    cp out formatted.json
    run check formatted.json "$src"
    expect_status 0; expect_no_err
    [ "$(canonical formatted.json)" = "$(canonical "$src")" ] || fail "$f: formatting changed the document"
    # Formatting is idempotent.
    run formatted.json
    cmp -s out formatted.json || fail "$f: a second formatting differs"
    # A diff of the corpus and an edit of it patches one into the other.
    printf '[{"op":"add","path":"/zz_added","value":{"k":[1,2]}}]' >edit.json
    run patch edit.json "$src"
    expect_status 0
    cp out edited.json
    run diff "$src" edited.json --compact
    expect_status 1
    expect_out '[{"op":"add","path":"/zz_added","value":{"k":[1,2]}}]'
    # A line holds a whole value: the indented text is many bad lines, its
    # compact form one good one.
    run --lines edited.json
    expect_status 1
    "$bin" --compact edited.json >compact.json
    run --lines compact.json
    expect_status 0
    [ "$(wc -l <out)" -eq 1 ] || fail "$f: --lines gives one line"
  done
  run get /type "$corpora/canada.json"
  expect_out '"FeatureCollection"'
  ;;

large_lines)
  # NDJSON of ORDERLY_LARGE_MB (default 256) MB goes through --lines in
  # bounded memory, and without a progress line when stderr is a file.
  [ -x /usr/bin/time ] || skip "no /usr/bin/time (tools/install-deps installs it)"
  mb=${ORDERLY_LARGE_MB:-256}
  # A sanitizer's own memory (ASan's quarantine holds 256 MB of freed
  # blocks) says nothing of the command's: the bound is checked on a plain
  # build, the lines coming back on any.
  sanitized=no
  # Under the emulator the peak is the emulator's own, as with a sanitizer.
  if [ $emulated = yes ] || grep -q -e __asan_init -e __tsan_init "$bin"; then
    sanitized=yes
    mb=16
  fi
  avail_kb=$(df -Pk . | awk 'NR==2 {print $4}')
  [ "$avail_kb" -gt $((mb * 3 * 1024)) ] || skip "not enough disk space for $mb MB"
  mem_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  [ "${mem_kb:-0}" -gt $((512 * 1024)) ] || skip "machine too small"
  line='{"id":123456,"name":"a fairly ordinary record","tags":["x","y","z"],"score":0.125,"ok":true}'
  awk -v line="$line" -v n=$((mb * 1024 * 1024 / (${#line} + 1))) 'BEGIN { for (i = 0; i < n; i++) print line }' >big.ndjson
  /usr/bin/time -f '%M' -o rss "$bin" --lines big.ndjson >big.out 2>err
  status=$?
  expect_status 0; expect_no_err
  cmp -s big.ndjson big.out || fail "the lines did not come back unchanged"
  peak_kb=$(tail -n 1 rss)
  [ $sanitized = yes ] || [ "$peak_kb" -lt $((64 * 1024)) ] || fail "peak RSS $peak_kb KiB for $mb MB of lines"
  echo "--lines on $mb MB: peak RSS $peak_kb KiB"
  ;;

progress)
  # The progress line shows only on a terminal, for a file over 64 MiB.
  command -v script >/dev/null 2>&1 || skip "no script(1) for a terminal"
  avail_kb=$(df -Pk . | awk 'NR==2 {print $4}')
  [ "$avail_kb" -gt $((300 * 1024)) ] || skip "not enough disk space"
  line='{"id":1,"text":"progress"}'
  awk -v line="$line" -v n=$((80 * 1024 * 1024 / (${#line} + 1))) 'BEGIN { for (i = 0; i < n; i++) print line }' >big.ndjson
  script -qec "'$bin' check --lines big.ndjson" /dev/null >tty.out 2>&1
  grep -q 'MB/s' tty.out || fail "no progress on a terminal: $(head -c 300 tty.out)"
  grep -q "$(printf '\033\\[K')" tty.out || fail "the progress line is not cleared"
  "$bin" check --lines big.ndjson >out 2>err
  expect_no_err
  # The streamed fmt reads through the same window and shows it too.
  awk -v line="$line" -v n=$((80 * 1024 * 1024 / (${#line} + 1))) \
    'BEGIN { printf "["; for (i = 1; i < n; i++) printf "%s,", line; printf "%s]\n", line }' >big.json
  script -qec "'$bin' --compact big.json >/dev/null" /dev/null >tty.out 2>&1
  grep -q 'MB/s' tty.out || fail "no progress for fmt on a terminal: $(head -c 300 tty.out)"
  grep -q "$(printf '\033\\[K')" tty.out || fail "fmt's progress line is not cleared"
  head -c 1000 big.ndjson >small.ndjson
  script -qec "'$bin' check --lines small.ndjson" /dev/null >tty.out 2>&1
  ! grep -q 'MB/s' tty.out || fail "progress for a small file"
  ;;

io_calls)
  # Input and output move in large pieces: one read(2) per window of the
  # library (64 KiB), from a named file and from standard input, and the
  # held text in writes of at least as much.
  command -v strace >/dev/null 2>&1 || skip "no strace"
  [ $emulated = no ] || skip "strace would count the emulator's own reads and writes, not the command's"
  # LeakSanitizer cannot run under ptrace; the other cases check leaks.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
  export ASAN_OPTIONS
  awk 'BEGIN { printf "["; for (i = 0; i < 200000; i++) printf "%d,", i; print "0]" }' >n.json
  size=$(wc -c <n.json)
  most=$((size / 49152 + 2))  # reads of 48 KiB or more, and the one that sees the end
  for how in file stdin; do
    if [ $how = file ]; then
      strace -o trace -e trace=openat,read,write,close "$bin" --compact n.json >out 2>err
      status=$?
      grep -q '^openat(.*"n\.json"' trace || fail "the input was not opened: $(cat trace)"
    else
      strace -o raw -e trace=openat,read,write,close "$bin" --compact <n.json >out 2>err
      status=$?
      # Standard input is open from the start: a line in front stands for
      # its opening.
      { echo 'openat(AT_FDCWD, "n.json", O_RDONLY) = 0'; cat raw; } >trace
    fi
    expect_status 0; expect_no_err
    cmp -s out n.json || fail "$how: the compact text did not come back unchanged"
    # The reads of the input's descriptor from its opening to its closing (a
    # sanitizer's loader reads its libraries through the same number first).
    reads=$(awk '/^openat\(.*"n\.json"/ { fd = $NF; open = 1; next }
      open && index($0, "read(" fd ",") == 1 { n++ }
      open && index($0, "close(" fd ")") == 1 { open = 0 }
      END { print n + 0 }' trace)
    [ "$reads" -le "$most" ] || fail "$how: $reads reads of $size bytes, expected at most $most"
    writes=$(grep -c '^write(1,' trace)
    [ "$writes" -ge 1 ] && [ "$writes" -le "$most" ] ||
      fail "$how: $writes writes of $size bytes, expected 1 to $most"
  done
  ;;

through_emulator)
  # Registered only for a build whose programs need the emulator: the command
  # must really run under it (qemu-user's QEMU_STRACE lists the guest's calls).
  [ $emulated = yes ] || fail "ORDERLY_EMULATOR is not set for an emulated build"
  QEMU_STRACE=1 "$bin" --version >out 2>err
  status=$?
  expect_status 0
  grep -q 'write(1,' err || fail "the command did not run under the emulator: $(head -c 300 err)"
  ;;

numbers)
  # Every form of RFC 8259's number grammar comes through as it was written,
  # on every path: streamed, through a tree, by line, from a patch, by get.
  printf '%s\n' 0 -0 -0.0 0.0 1 -1 0e0 0E0 -0e-0 0e+1 1e1 1E1 1e+1 1E-1 1.5 -1.5 1.50 \
    0.1000000000000000055511151231257827 123456789012345678901234567890 \
    -123456789012345678901234567890 9223372036854775807 9223372036854775808 \
    -9223372036854775808 -9223372036854775809 18446744073709551615 18446744073709551616 \
    1e400 -1e400 1e-400 5e-324 2.4703282292062327e-324 1.7976931348623157e308 \
    1.7976931348623159e308 0.000000000000000000001 100e-2 1.0E+2 9.999999999999999e22 >forms.txt
  list=$(paste -sd, forms.txt)
  printf '[%s]' "$list" >nums.json
  printf '{"n":[%s]}' "$list" >obj.json
  run --compact nums.json
  expect_status 0; expect_no_err; expect_out "[$list]"
  run_in nums.json -c
  expect_status 0; expect_out "[$list]"
  run --compact --sort-keys obj.json
  expect_status 0; expect_out "{\"n\":[$list]}"
  run --lines forms.txt
  expect_status 0; cmp -s out forms.txt || fail "--lines changed a number: $(diff out forms.txt)"
  run check nums.json
  expect_status 0; expect_no_err
  printf '[{"op":"add","path":"/m","value":[%s]}]' "$list" >add.json
  run patch -c add.json obj.json
  expect_status 0; expect_out "{\"n\":[$list],\"m\":[$list]}"
  printf '{"m":[%s]}' "$list" >mp.json
  run merge -c mp.json obj.json
  expect_status 0; expect_out "{\"n\":[$list],\"m\":[$list]}"
  printf '{}' >empty_obj.json
  run diff -c empty_obj.json obj.json
  expect_status 1; expect_out "[{\"op\":\"add\",\"path\":\"/n\",\"value\":[$list]}]"
  i=0
  while read -r form; do
    run get -r "/$i" nums.json
    expect_status 0; expect_out "$form"
    run get "/n/$i" obj.json
    expect_status 0; expect_out "$form"
    i=$((i + 1))
  done <forms.txt
  cp nums.json inplace.json
  run -i -c inplace.json
  expect_status 0; [ "$(cat inplace.json)" = "[$list]" ] || fail "-i changed a number: $(cat inplace.json)"
  # Only --precision and --normalize-numbers rewrite them.
  printf '[-0, 1E2, 0.10, 1.5e3, 18446744073709551616, 1e400]' >some.json
  run -c --normalize-numbers some.json
  expect_status 0; expect_out '[0,100.0,0.1,1500.0,18446744073709551616,1e400]'
  run -c --precision 1 some.json
  expect_status 0; expect_out '[0,100.0,0.1,2000.0,18446744073709551616,1e400]'
  run -c --precision 1 --lines some.json
  expect_status 0; expect_out '[0,100.0,0.1,2000.0,18446744073709551616,1e400]'
  ;;

slow_producer)
  # A producer that waits for each line to come out before it writes the
  # next: the command must write what it has before it waits for input.
  # Ordering, not timing, decides; the bound only ends a deadlock.
  : >out
  {
    printf '{"a":1}\n'
    n=0
    until grep -q '"a"' out 2>/dev/null || [ $n -ge 200 ]; do sleep 0.05; n=$((n + 1)); done
    grep -q '"a"' out || echo late >late
    printf '{"b":2}\n'
  } | "$bin" --lines >out 2>err
  status=$?
  expect_status 0; expect_no_err
  [ ! -e late ] || fail "the first line came out only after the second was written"
  expect_out '{"a":1}
{"b":2}'
  # get and check --lines go through the same reads.
  : >out
  {
    printf '{"a":1}\n'
    n=0
    until grep -q '^1$' out 2>/dev/null || [ $n -ge 200 ]; do sleep 0.05; n=$((n + 1)); done
    grep -q '^1$' out || echo late >late
    printf '{"a":2}\n'
  } | "$bin" get --lines /a >out 2>err
  [ ! -e late ] || fail "get --lines held its first line back"
  # Plentiful input is not written a line at a time.
  if command -v strace >/dev/null 2>&1; then
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    export ASAN_OPTIONS
    awk 'BEGIN { for (i = 0; i < 20000; i++) printf "{\"i\":%d}\n", i }' >many.ndjson
    cat many.ndjson | strace -o trace -e trace=write "$bin" --lines >out 2>err
    cmp -s out many.ndjson || fail "many lines did not come back unchanged"
    writes=$(grep -c '^write(1,' trace)
    [ "$writes" -le 40 ] || fail "$writes writes for $(wc -c <many.ndjson) bytes from a pipe"
    # On a terminal each line goes out as it is written, input plentiful or not.
    if command -v script >/dev/null 2>&1; then
      printf '[1]\n[2]\n[3]\n' >three.ndjson
      script -qec "strace -o '$work/tty.trace' -e trace=write '$bin' --lines -M three.ndjson" /dev/null >/dev/null 2>&1
      writes=$(grep -c '^write(1,' tty.trace)
      [ "$writes" -ge 3 ] || fail "$writes writes of three lines to a terminal: $(cat tty.trace)"
    fi
  fi
  ;;

typed)
  command -v python3 >/dev/null 2>&1 || skip "no python3"
  # $bin already goes through the emulator when there is one.
  ORDERLY_EMULATOR= python3 "$here/typed.py" "$bin" || fail "typed input"
  ;;

symlink)
  # -i through a symbolic link rewrites its target and keeps the link and
  # the mode.
  mkdir real
  cp "$fx/doc.json" real/target.json
  chmod 640 real/target.json
  ln -s real/target.json link.json
  ln -s link.json link2.json
  run -i -c link2.json
  expect_status 0; expect_no_err
  [ -L link.json ] && [ -L link2.json ] || fail "a link was replaced"
  [ "$(readlink link.json)" = real/target.json ] || fail "the link changed: $(readlink link.json)"
  [ "$(stat -c %a real/target.json)" = 640 ] || fail "mode not kept: $(stat -c %a real/target.json)"
  [ "$(wc -l <real/target.json)" -eq 1 ] || fail "the target was not rewritten: $(cat real/target.json)"
  no_temporaries .
  no_temporaries real
  run patch -i "$fx/patch.json" link.json
  expect_status 0
  [ -L link.json ] || fail "patch -i replaced the link"
  grep -q '"tidy"' real/target.json || fail "patch -i did not rewrite the target"
  # A bad document: neither the link nor the target change.
  cp real/target.json before.json
  printf '[1,' >real/bad.json
  ln -s real/bad.json badlink.json
  run -i badlink.json
  expect_status 1
  [ -L badlink.json ] && [ "$(cat real/bad.json)" = '[1,' ] || fail "a bad file was touched"
  no_temporaries real
  ;;

split_record)
  # A record cut across two lines is two bad lines, each with its number;
  # the next line starts a new value.
  printf '{"a":\n1}\n{"b":2}\n[1,\n"x"]\n' >split.ndjson
  run --lines split.ndjson
  expect_status 1
  expect_out '{"b":2}'
  expect_err "split.ndjson:1:6: unexpected end of line: expected a value after ':'
split.ndjson:2:2: unexpected text after the value on its line
split.ndjson:4:4: unexpected end of line: expected a value after ','
split.ndjson:5:4: unexpected text after the value on its line"
  run check --lines split.ndjson
  expect_status 1; expect_no_out
  [ "$(wc -l <err)" -eq 4 ] || fail "check --lines reports every bad line: $(cat err)"
  run_in split.ndjson check --lines
  expect_status 1
  grep -q '^<stdin>:4:4: ' err || fail "$(cat err)"
  # A line cut short by the end of the input.
  printf '{"a":1}\n{"b":' >short.ndjson
  run --lines short.ndjson
  expect_status 1; expect_out '{"a":1}'
  expect_err 'short.ndjson:2:6: unexpected end of input: expected a value after '"':'"
  ;;

duplicates)
  # Every path gives the tree's result: the last value at the first key's
  # place, at every depth.
  printf '{"a":1,"b":0,"a":2}' >d.json
  printf '{"x":{"a":[1],"c":3,"a":{"k":1,"k":[2]}},"x":{"a":3,"a":4,"z":5},"y":[{"q":1,"q":2}]}' >deep.json
  printf '[]' >nop.json
  want_d='{"a":2,"b":0}'
  want_deep='{"x":{"a":4,"z":5},"y":[{"q":2}]}'
  for how in file pipe sorted lines get patch merge inplace; do
    for f in d deep; do
      eval "want=\$want_$f"
      case $how in
        file) run -c $f.json ;;
        pipe) cat $f.json | "$bin" -c >out 2>err; status=$? ;;
        sorted) run -c -S $f.json ;;
        lines) run --lines $f.json ;;
        get) run get -c '' $f.json ;;
        patch) run patch -c nop.json $f.json ;;
        merge) printf '{}' >m.json; run merge -c m.json $f.json ;;
        inplace) cp $f.json ip.json; run -i -c ip.json; cp ip.json out ;;
      esac
      expect_status 0
      expect_out "$want"
    done
  done
  # Objects of many keys: a repeat is found however far apart the two are,
  # and distinct keys are never taken for one.
  for repeat in "" ',"k17":"last"' ',"k4999":"last","k0":"first"'; do
    awk -v tail="$repeat" 'BEGIN { printf "{\"o\":{"; for (i = 0; i < 5000; i++) printf "%s\"k%d\":%d", i ? "," : "", i, i; printf "%s},\"n\":[{\"a\":1}]}", tail }' >many.json
    "$bin" patch -c nop.json many.json >tree.out || fail "many keys through the tree"
    run -c many.json
    expect_status 0; cmp -s out tree.out || fail "many keys [$repeat] from a file differ from the tree"
    cat many.json | "$bin" -c >out
    cmp -s out tree.out || fail "many keys [$repeat] from a pipe differ from the tree"
  done
  # get through a repeated key on the path takes the last one's value.
  run get /x/a deep.json
  expect_status 0; expect_out '4'
  run get /x/c deep.json
  expect_status 1; expect_err "deep.json: '/x/c' names nothing"
  run get /y/0/q deep.json
  expect_out '2'
  # Pointer escapes, and members that only look like the path.
  printf '{"a/b":{"m~n":[10,{"":"empty"}]},"a":{"b":0},"m~0n":1}' >esc.json
  run get '/a~1b/m~0n/1/' esc.json
  expect_status 0; expect_out '"empty"'
  run get '/a~1b/m~0n/0' esc.json
  expect_out '10'
  run get '/m~00n' esc.json
  expect_out '1'
  run get '/a/b' esc.json
  expect_out '0'
  for missing in '/a~1b/m~0n/2' '/a~1b/m~0n/01' '/a~2b' '/a~1b/m~n'; do
    run get "$missing" esc.json
    expect_status 1; expect_err "esc.json: '$missing' names nothing"
  done
  # A large document, past what is held: read again from the file through
  # its tree; from a pipe, refused with the repeat's place.
  awk 'BEGIN { printf "{\"r\":["; for (i = 0; i < 400000; i++) printf "{\"id\":%d,\"t\":\"abcdefgh\"},", i; printf "0],\"r\":1}" }' >big.json
  run -c big.json
  expect_status 0; expect_out '{"r":1}'
  cat big.json | "$bin" -c >out 2>err
  status=$?
  expect_status 1
  grep -q '^<stdin>:1:[0-9]*: a repeated key' err || fail "$(cat err)"
  # Refused on every path with --reject-duplicates, at the repeated key.
  for args in "" "-S" "--lines" "check" "get /a" "patch nop.json" "-i"; do
    cp d.json r.json
    # shellcheck disable=SC2086
    run $args --reject-duplicates r.json
    expect_status 1
    expect_err 'r.json:1:14: duplicate key in an object'
    cmp -s r.json d.json || fail "[$args] changed the file"
  done
  run_in d.json --reject-duplicates
  expect_status 1; expect_err '<stdin>:1:14: duplicate key in an object'
  ;;

exit_status)
  run frobnicate
  expect_usage "unknown command 'frobnicate'"
  cp "$fx/doc.json" frobnicate
  run frobnicate -c
  expect_status 0; expect_out '{"name":"orderly","tags":["json","c"],"n":1.5e3,"nested":{"z":true,"a":null},"café":"€"}'
  run diff "$fx/doc.json" "$fx/doc.json"
  expect_status 0
  run diff "$fx/doc.json" "$fx/doc2.json"
  expect_status 1
  run diff "$fx/doc.json" missing.json
  expect_status 2
  run diff "$fx/doc.json"
  expect_status 2
  if [ -w /dev/full ]; then
    "$bin" diff "$fx/doc.json" "$fx/doc2.json" >/dev/full 2>err
    [ $? -eq 2 ] || fail "diff into a full device is trouble, 2"
  fi
  # --help and the man page give every status.
  run --help
  for code in 0 1 2; do
    grep -q "^  $code  " out || fail "--help does not give status $code"
  done
  ;;

jq_habits)
  run -c -S "$fx/doc.json"
  expect_status 0
  expect_out '{"café":"€","n":1.5e3,"name":"orderly","nested":{"a":null,"z":true},"tags":["json","c"]}'
  run -cS "$fx/doc.json"
  expect_out '{"café":"€","n":1.5e3,"name":"orderly","nested":{"a":null,"z":true},"tags":["json","c"]}'
  run get -r /name "$fx/doc.json"
  expect_status 0; expect_out 'orderly'
  run get -cr /tags "$fx/doc.json"
  expect_out '["json","c"]'
  run -x "$fx/doc.json"; expect_usage "unknown option '-x'"
  run -cx "$fx/doc.json"; expect_usage "unknown option '-cx'"
  run --color=sometimes "$fx/doc.json"; expect_usage "auto, always or never"
  # Colour: never into a file unless asked; always or -C colours, and the
  # text without its escapes is the plain text; -M and NO_COLOR do not.
  run "$fx/doc.json"
  cp out plain.out
  grep -q "$(printf '\033')" out && fail "colour into a file"
  for args in --color=always "--color always" -C; do
    # shellcheck disable=SC2086
    run $args "$fx/doc.json"
    expect_status 0
    grep -q "$(printf '\033\\[34;1m"name"\033\\[0m')" out || fail "[$args] keys not blue: $(od -c out | head)"
    grep -q "$(printf '\033\\[0;32m"orderly"\033\\[0m')" out || fail "[$args] strings not green"
    grep -q "$(printf '\033\\[1;30mnull\033\\[0m')" out || fail "[$args] null not grey"
    sed "s/$(printf '\033')\\[[0-9;]*m//g" out >stripped.out
    cmp -s stripped.out plain.out || fail "[$args] the coloured text is not the plain text"
  done
  printf '{"k":"a\\"b:c","n":[-1.5e3,true,false,null,{}]}' >tricky.json
  "$bin" tricky.json >tricky.plain
  for args in "-C" "-C -c" "-C --lines"; do
    # shellcheck disable=SC2086
    "$bin" $args tricky.json >out
    # shellcheck disable=SC2086
    "$bin" $(echo $args | sed 's/-C//') tricky.json >plain.out
    sed "s/$(printf '\033')\\[[0-9;]*m//g" out >stripped.out
    cmp -s stripped.out plain.out || fail "[$args] coloured text of tricky.json differs"
  done
  grep -q "$(printf '\033\\[0;32m"a\\\\"b:c"\033\\[0m')" out || fail "a string holding a quote and a colon: $(cat out)"
  run get -C -r /name "$fx/doc.json"
  expect_out 'orderly'
  if command -v script >/dev/null 2>&1; then
    script -qec "'$bin' '$fx/doc.json'" /dev/null >tty.out 2>&1
    grep -q "$(printf '\033\\[34;1m')" tty.out || fail "no colour on a terminal"
    NO_COLOR=1 script -qec "'$bin' '$fx/doc.json'" /dev/null >tty.out 2>&1
    grep -q "$(printf '\033\\[34;1m')" tty.out && fail "colour on a terminal with NO_COLOR"
    script -qec "'$bin' -M '$fx/doc.json'" /dev/null >tty.out 2>&1
    grep -q "$(printf '\033\\[34;1m')" tty.out && fail "colour on a terminal with -M"
  fi
  ;;

docs)
  # The man page and the completion are written from the table --help
  # prints: every option and command of the one is in the others.
  dir=$(dirname "${real_bin:-$bin}")  # the binary itself, not the emulator's launcher
  man=$dir/orderly.1
  completion=$dir/orderly.bash
  [ -f "$man" ] || skip "no man page beside $bin"
  run --help
  grep -o -e '--[a-z][a-z-]*' out | sort -u >help.opts
  sed 's/\\-/-/g' "$man" | grep -o -e '--[a-z][a-z-]*' | sort -u >man.opts
  cmp -s help.opts man.opts || fail "options of --help and the man page differ: $(diff help.opts man.opts)"
  grep -q '^\.SH EXIT STATUS' "$man" || fail "no exit status in the man page"
  for code in 0 1 2; do grep -q "^\.B $code\$" "$man" || fail "man page lacks status $code"; done
  if command -v man >/dev/null 2>&1; then
    man -l "$man" >/dev/null 2>man.err || fail "man cannot read the page: $(cat man.err)"
  fi
  command -v bash >/dev/null 2>&1 || skip "no bash"
  cat >complete.sh <<'EOS'
. "$1"
complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _orderly; printf '%s\n' "${COMPREPLY[@]}"; }
echo "commands: $(complete_words orderly ch | tr '\n' ' ')"
echo "options: $(complete_words orderly fmt --so | tr '\n' ' ')"
echo "colours: $(complete_words orderly --color a | tr '\n' ' ')"
echo "files: $(complete_words orderly fmt help | tr '\n' ' ')"
EOS
  : >help.opts.file
  bash complete.sh "$completion" >completed 2>err || fail "the completion fails: $(cat err)"
  grep -q '^commands: check $' completed || fail "$(cat completed)"
  grep -q '^options: --sort-keys $' completed || fail "$(cat completed)"
  grep -q '^colours: auto always $' completed || fail "$(cat completed)"
  grep -q '^files: help.opts help.opts.file $' completed || fail "$(cat completed)"
  for opt in $(cat help.opts); do
    grep -q -e "$opt" "$completion" || fail "the completion lacks $opt"
  done
  ;;

large_streamed)
  # check and get of a document of small objects hold no tree: a 100 MB
  # (ORDERLY_LARGE_MB) document within 64 MiB of peak memory.
  [ -x /usr/bin/time ] || skip "no /usr/bin/time (tools/install-deps installs it)"
  mb=${ORDERLY_LARGE_MB:-100}
  sanitized=no
  if grep -q -e __asan_init -e __tsan_init "$bin"; then
    sanitized=yes
    mb=16
  fi
  avail_kb=$(df -Pk . | awk 'NR==2 {print $4}')
  [ "$avail_kb" -gt $((mb * 3 * 1024)) ] || skip "not enough disk space for $mb MB"
  rec='{"id":123456,"name":"a record","tags":["x","y"],"score":-0.125,"ok":true}'
  awk -v rec="$rec" -v n=$((mb * 1024 * 1024 / (${#rec} + 1))) \
    'BEGIN { printf "{\"records\":["; for (i = 1; i < n; i++) printf "%s,", rec; printf "{\"last\":[7]}]}\n" }' >big.json
  for args in "check" "get /records/0/name" "get /records/0" "get -c /records/$((mb * 1024 * 1024 / (${#rec} + 1) - 1))" "check --reject-duplicates"; do
    # shellcheck disable=SC2086
    /usr/bin/time -f '%M' -o rss "$bin" $args big.json >out 2>err
    status=$?
    expect_status 0; expect_no_err
    peak_kb=$(tail -n 1 rss)
    [ $sanitized = yes ] || [ "$peak_kb" -lt $((64 * 1024)) ] || fail "[$args] peak RSS $peak_kb KiB for $mb MB"
    echo "$args on $mb MB: peak RSS $peak_kb KiB"
    case $args in
      "get -c"*) expect_out '{"last":[7]}' ;;
      "get /records/0/name") expect_out '"a record"' ;;
    esac
  done
  ;;

*)
  fail "no such case"
  ;;
esac
exit 0
