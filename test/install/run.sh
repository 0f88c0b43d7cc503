#!/bin/sh
# Installs the library into a temporary prefix (static, then shared), builds
# one consumer with find_package and one with pkg-config, and runs them; then
# builds the same consumer with the source tree as a subproject.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected='{"a":0.5,"b":2}'

for shared in OFF ON; do
  prefix="$work/prefix-$shared"
  cmake -S "$src" -B "$work/lib-$shared" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=$shared \
        -DORDERLY_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/lib-$shared" -j 4 >/dev/null
  cmake --install "$work/lib-$shared" >/dev/null

  cmake -S "$src/test/install/consumer" -B "$work/consumer-$shared" \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer-$shared" >/dev/null
  out=$(LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-$shared/consumer_c")
  [ "$out" = "$expected" ] || { echo "find_package consumer ($shared): $out"; exit 1; }

  pcdir=$(find "$prefix" -name orderly.pc -printf '%h')
  static=""
  [ "$shared" = OFF ] && static="--static"
  # shellcheck disable=SC2046
  cc -std=c99 -o "$work/pc-$shared" "$src/test/install/consumer/consumer.c" \
     $(PKG_CONFIG_PATH="$pcdir" pkg-config $static --cflags --libs orderly)
  out=$(LD_LIBRARY_PATH="$pcdir/.." "$work/pc-$shared")
  [ "$out" = "$expected" ] || { echo "pkg-config consumer ($shared): $out"; exit 1; }
done

# From the source tree, as a subproject, without installing.
cmake -S "$src/test/install/consumer" -B "$work/subproject" -DORDERLY_SOURCE_DIR="$src" >/dev/null
cmake --build "$work/subproject" -j 4 >/dev/null
out=$("$work/subproject/consumer_c")
[ "$out" = "$expected" ] || { echo "add_subdirectory consumer: $out"; exit 1; }

# The shared library exports the public API and nothing else.
lib=$(find "$work/prefix-ON" -name 'liborderly.so.*.*' | head -1)
leaked=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^json_' || true)
[ -z "$leaked" ] || { echo "unexpected exports: $leaked"; exit 1; }
echo "install test passed"
