#!/bin/sh
# Process tests of `orderly query`, run as its users run it.
#
#   query.sh ORDERLY_BINARY CASE
#
# The binary runs through $ORDERLY_EMULATOR when that is set and not empty.
# Exit 0: passed; else failed.
set -u
bin=$1
case_name=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

fail() {
  echo "FAIL [$case_name]: $*" >&2
  echo "--- stdout"; cat out; echo "--- stderr"; cat err
  exit 1
}
run() {
  ${ORDERLY_EMULATOR:+$ORDERLY_EMULATOR} "$bin" "$@" >out 2>err
  status=$?
}
run_in() {
  input=$1
  shift
  ${ORDERLY_EMULATOR:+$ORDERLY_EMULATOR} "$bin" "$@" <"$input" >out 2>err
  status=$?
}
expect_out() {
  printf '%s\n' "$1" >want
  cmp -s want out || fail "stdout differs from: $1"
}
expect_status() {
  [ "$status" -eq "$1" ] || fail "status $status, not $1"
}

cat >store.json <<'JSON'
{ "store": {
    "book": [
      { "category": "reference", "author": "Nigel Rees", "title": "Sayings of the Century", "price": 8.95 },
      { "category": "fiction", "author": "Evelyn Waugh", "title": "Sword of Honour", "price": 12.99 },
      { "category": "fiction", "author": "Herman Melville", "title": "Moby Dick", "isbn": "0-553-21311-3", "price": 8.99 }
    ],
    "bicycle": { "color": "red", "price": 399, "note": "a\tb" } } }
JSON

case $case_name in
nodes)
  run query '$..book[?@.price < 10].title' store.json
  expect_status 0
  expect_out '"Sayings of the Century"
"Moby Dick"'
  run query '$.store.bicycle' store.json
  expect_out '{"color":"red","price":399,"note":"a\tb"}'
  run query '$.store.book[5]' store.json
  expect_status 0
  [ -s out ] && fail "nothing selected, yet output"
  # several files, and standard input as "-"
  echo '{"store": {"bicycle": {"color": "blue"}}}' >other.json
  run_in other.json query '$..color' store.json -
  expect_out '"red"
"blue"'
  ;;
raw)
  run query -r '$..bicycle.*' store.json
  expect_status 0
  printf 'red\n399\na\tb\n' >want
  cmp -s want out || fail "raw strings"
  run query --raw '$.store.book[0].category' store.json
  expect_out 'reference'
  ;;
paths)
  run query --paths '$..price' store.json
  expect_status 0
  expect_out "\$['store']['book'][0]['price']
\$['store']['book'][1]['price']
\$['store']['book'][2]['price']
\$['store']['bicycle']['price']"
  printf '%s\n' '{"it'"'"'s\n": [0, 1]}' >esc.json
  run query --paths '$.*[-1]' esc.json
  expect_out "\$['it\\'s\\n'][1]"
  ;;
lines)
  printf '{"id": 1}\n{"id": [2]}\n{"x": 3}\nnot json\n{"id": "4"}\n' >in.ndjson
  run query --lines '$.id' in.ndjson
  expect_status 1
  expect_out '1
[2]
"4"'
  grep -q '^in.ndjson:4:' err || fail "no position for the bad line"
  run_in in.ndjson query --lines --paths '$.id' -
  expect_out "\$['id']
\$['id']
\$['id']"
  ;;
numbers)
  # Numbers come out as written, and still compare by value.
  printf '%s\n' '{"a":[1E2,-0,0.1000000000000000055511151231257827,18446744073709551616,1e400]}' >n.json
  run query '$.a[*]' n.json
  expect_status 0
  expect_out '1E2
-0
0.1000000000000000055511151231257827
18446744073709551616
1e400'
  run query '$.a[?@ > 1]' n.json
  expect_out '1E2
18446744073709551616
1e400'
  run query '$.a[?@ == 0]' n.json
  expect_out '-0'
  ;;
bad_query)
  run query '$.store[?@.price ==]' store.json
  expect_status 2
  [ -s out ] && fail "output for a bad query"
  printf 'orderly query: bad query: %s\n  %s\n  %s\n' \
    'expected a literal, a query or a function call' '$.store[?@.price ==]' '                   ^' >want
  cmp -s want err || fail "bad query report"
  run query '$[01]' store.json
  expect_status 2
  grep -q 'leading zero' err || fail "no message"
  printf '  $[01]\n    ^\n' >want
  tail -n 2 err | cmp -s want - || fail "caret of a leading zero"
  run query "\$['\\xff']"
  expect_status 2
  run query
  expect_status 2
  grep -q 'PATH' err || fail "usage names PATH"
  run query --bogus '$'
  expect_status 2
  ;;
bad_input)
  echo '{"a": ' >broken.json
  run query '$.a' broken.json store.json
  expect_status 1
  [ -s out ] && fail "output for a bad input"
  grep -q '^broken.json:2:1:' err || fail "position of the bad input: $(cat err)"
  run query '$.a' missing.json
  expect_status 1
  grep -q 'missing.json' err || fail "names the missing file"
  run query --allow-comments '$.a' /dev/null
  expect_status 1
  echo '{"a": 1, /* c */ "b": [2,]}' >lenient.json
  run query --allow-comments --allow-trailing-commas '$.b[0]' lenient.json
  expect_status 0
  expect_out '2'
  echo '{"n": 123456789012345678901234567890}' >big.json
  run query --big-numbers-exact '$[?@ > 123456789012345678901234567889]' big.json
  expect_out '123456789012345678901234567890'
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 1
  ;;
esac
exit 0
