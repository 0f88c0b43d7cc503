#!/bin/sh
# A file rewritten in place keeps its owner and group where the rewriter may
# give them: root keeps both; another user keeps a group that it belongs to,
# and otherwise the new file is its own, as any file it makes.  Changing an
# owner takes root, so the test is skipped (77) when not run as root.
#
#   owner.sh ORDERLY_BINARY
#
# The program runs through $ORDERLY_EMULATOR when that is set and not empty.
set -u
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
fx=$here/fixtures

fail() {
  echo "FAIL [owner]: $*" >&2
  exit 1
}
skip() {
  echo "skipped [owner]: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "changing a file's owner needs root, and this runs as user $(id -u)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work" || exit 1

# orderly ARGS...: the command, run as users run it (or under the emulator).
orderly() {
  if [ -n "${ORDERLY_EMULATOR:-}" ]; then
    $ORDERLY_EMULATOR "$bin" "$@"
  else
    "$bin" "$@"
  fi
}
owner_of() { stat -c %u:%g "$1"; }
mode_of() { stat -c %a "$1"; }

# Root: the owner, the group and the mode all stay, for each command that
# rewrites in place.
cp "$fx/doc.json" a.json
cp "$fx/doc.json" p.json
cp "$fx/doc.json" m.json
chown 1234:2345 a.json p.json m.json
chmod 640 a.json p.json m.json
orderly -i --compact a.json >out 2>err || fail "fmt -i failed: $(cat err)"
orderly patch -i "$fx/patch.json" p.json >out 2>err || fail "patch -i failed: $(cat err)"
orderly merge -i "$fx/merge.json" m.json >out 2>err || fail "merge -i failed: $(cat err)"
for f in a.json p.json m.json; do
  [ "$(owner_of $f)" = 1234:2345 ] || fail "$f: owner $(owner_of $f), expected 1234:2345"
  [ "$(mode_of $f)" = 640 ] || fail "$f: mode $(mode_of $f), expected 640"
done
[ "$(wc -l <a.json)" -eq 1 ] || fail "a.json not rewritten: $(cat a.json)"
grep -q '"name": "tidy"' p.json || fail "p.json not patched: $(cat p.json)"

# Another user, in a directory it may write, rewriting a file of a third
# user's: the new file is its own, in the old file's group when it belongs
# to that group, else in its own group.
command -v setpriv >/dev/null || skip "setpriv (util-linux) is needed to rewrite as another user"
setpriv --reuid 1234 --regid 1234 --clear-groups test -x "$bin" ||
  skip "user 1234 cannot run $bin (a directory on its path is closed to others)"
mkdir shared
chmod 777 shared
for groups in 2345 none; do
  cp "$fx/doc.json" shared/u.json
  chown 5678:2345 shared/u.json
  chmod 666 shared/u.json
  if [ "$groups" = none ]; then
    want=1234:1234
    set -- --clear-groups
  else
    want=1234:2345
    set -- --groups 2345
  fi
  if [ -n "${ORDERLY_EMULATOR:-}" ]; then
    setpriv --reuid 1234 --regid 1234 "$@" $ORDERLY_EMULATOR "$bin" -i --compact shared/u.json \
      >out 2>err
  else
    setpriv --reuid 1234 --regid 1234 "$@" "$bin" -i --compact shared/u.json >out 2>err
  fi
  status=$?
  [ "$status" -eq 0 ] || fail "rewrite as user 1234 ($groups) failed ($status): $(cat err)"
  [ "$(owner_of shared/u.json)" = "$want" ] ||
    fail "as user 1234 with groups $groups: owner $(owner_of shared/u.json), expected $want"
  [ "$(mode_of shared/u.json)" = 666 ] || fail "mode $(mode_of shared/u.json), expected 666"
  [ "$(wc -l <shared/u.json)" -eq 1 ] || fail "shared/u.json not rewritten"
done
exit 0
