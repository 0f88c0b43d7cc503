#!/bin/sh
# Installs the library into two temporary prefixes (static and shared) and
# uses it the ways a project can: find_package from C-only, C++17 and C++20
# projects, pkg-config with and without --static, and the source tree through
# add_subdirectory and FetchContent.  Every consumer builds with warnings as
# errors, defines names of its own that the library uses internally, and must
# print the expected document.  The exported symbols and the headers a
# consumer can reach are checked as well.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
consumer_src="$src/test/install/consumer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
cc=${CC:-cc}

version=$(sed -n 's/^#define ORDERLY_VERSION_STRING "\(.*\)"$/\1/p' "$src/src/orderly.h")
[ -n "$version" ] || { echo "no ORDERLY_VERSION_STRING in orderly.h"; exit 1; }
expected=$(printf '{"a":0.5,"b":2,"c":"caf\303\251"}\n%s %s' "$version" "$version")

# Jobs run in the background, each with its own log; `finish` waits for all of
# them and shows the log of every one that failed.
pids=""
start() {
  name=$1
  shift
  ("$@") >"$work/log.$name" 2>&1 &
  pids="$pids $!:$name"
}
finish() {
  failed=0
  for job in $pids; do
    if ! wait "${job%%:*}"; then
      echo "---- FAILED: ${job#*:}"
      cat "$work/log.${job#*:}"
      failed=1
    fi
  done
  pids=""
  [ "$failed" -eq 0 ] || exit 1
}
# Jobs are subshells: this ends only the job it is called in.
fail() {
  echo "$*"
  exit 1
}

# Runs a consumer and compares its output; `linkage` (static or shared) says
# whether it must depend on liborderly.so at run time.
check_program() {
  program=$1 linkage=$2
  out=$("$program") || fail "$program: exit status $?"
  [ "$out" = "$expected" ] || fail "$program printed: $out"
  if readelf -d "$program" | grep -q 'NEEDED.*liborderly'; then
    [ "$linkage" = shared ] || fail "$program: linked liborderly.so, expected the static library"
  else
    [ "$linkage" = static ] || fail "$program: did not link liborderly.so"
  fi
}

# ---- the library, static and shared, each installed into its own prefix
build_library() {
  shared=$1
  cmake -S "$src" -B "$work/lib-$shared" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS="$shared" \
        -DORDERLY_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$work/prefix-$shared" &&
  cmake --build "$work/lib-$shared" -j "$(( (jobs + 1) / 2 ))" &&
  cmake --install "$work/lib-$shared"
}
start library-static build_library OFF
start library-shared build_library ON
finish

static_prefix="$work/prefix-OFF"
shared_prefix="$work/prefix-ON"
archive=$(find "$static_prefix" -name liborderly.a)
solib=$(find "$shared_prefix" -name "liborderly.so.*.*.*")
if [ ! -f "$archive" ] || [ ! -f "$solib" ]; then echo "installed libraries not found"; exit 1; fi
[ "$(basename "$solib")" = "liborderly.so.$version" ] || { echo "shared library $solib is not version $version"; exit 1; }

# ---- the orderly command: installed to bin/, the shared build finding its
# library by its run path, from wherever the prefix is moved
for prefix in "$static_prefix" "$shared_prefix"; do
  cp -R "$prefix" "$prefix-moved"
  out=$("$prefix-moved/bin/orderly" --version) || { echo "$prefix-moved/bin/orderly does not run"; exit 1; }
  [ "$out" = "orderly $version" ] || { echo "orderly --version printed: $out"; exit 1; }
  rm -rf "$prefix-moved"
done
readelf -d "$shared_prefix/bin/orderly" | grep -q 'NEEDED.*liborderly' ||
  { echo "the shared build's orderly does not use liborderly.so"; exit 1; }
# Where the toolchain links statically, the static build's command is one
# self-contained file: no shared library to load, no run path to follow.
if grep -q '^ORDERLY_LINKS_STATIC:INTERNAL=1$' "$work/lib-OFF/CMakeCache.txt"; then
  if readelf -d "$static_prefix/bin/orderly" | grep -Eq 'NEEDED|RPATH|RUNPATH'; then
    echo "the static build's orderly is not linked statically:"
    readelf -d "$static_prefix/bin/orderly"
    exit 1
  fi
fi

# ---- exported symbols
# Names the public header declares for export: the first json_ identifier
# followed by "(" or ";" on each ORDERLY_API line.
grep 'ORDERLY_API' "$src/src/orderly.h" | grep -o 'json_[A-Za-z0-9_]*[(;]' | tr -d '(;' |
  sort -u >"$work/declared"
[ -s "$work/declared" ] || { echo "no public declarations found"; exit 1; }

# The archive: public json_ names, names in orderly::internal (mangled), and
# the standard library's vague-linkage template entities, which every object
# using them carries and the linker merges.  (Mangled forms: functions and
# variables, their local statics, guard variables, thread-local wrappers,
# vtables and type information.)
check_archive() {
  nm -g --defined-only "$archive" | awk 'NF == 3 { print $2, $3 }' | sort -u >"$work/archive-syms"
  internal='^_Z(Z|GV|T[HWVIS])?N[KVR]*7orderly8internalE?'
  leaked=$(while read -r kind name; do
    case $name in json_*) continue ;; esac
    echo "$name" | grep -Eq "$internal" && continue
    plain=$(echo "$name" | c++filt)
    case "$kind:$plain" in
      [uVW]:std::*) continue ;;
    esac
    echo "$kind $name ($plain)"
  done <"$work/archive-syms")
  [ -z "$leaked" ] || fail "liborderly.a exports names outside the library namespace:
$leaked"
  awk '$1 ~ /^[TDBR]$/ { print $2 }' "$work/archive-syms" | sort -u >"$work/archive-defined"
  missing=$(comm -23 "$work/declared" "$work/archive-defined")
  [ -z "$missing" ] || fail "liborderly.a lacks public functions: $missing"
}

# The shared library: the public names only.
check_shared_library() {
  nm -D --defined-only "$solib" | awk 'NF == 3 { print $3 }' | sort -u >"$work/so-syms"
  leaked=$(grep -v '^json_' "$work/so-syms" || true)
  [ -z "$leaked" ] || fail "liborderly.so exports non-public names: $leaked"
  missing=$(comm -23 "$work/declared" "$work/so-syms")
  [ -z "$missing" ] || fail "liborderly.so does not export: $missing"
}

# ---- headers
# Both prefixes install the same public headers, and the build tree stages the
# same set; every other header of src/ is private and must stay out of reach.
# Every header as a path below the include directory (orderly/base.hpp).
headers_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
headers_in "$static_prefix/include" >"$work/public"
for dir in "$shared_prefix/include" "$work/lib-OFF/include" "$work/lib-ON/include"; do
  headers_in "$dir" | cmp -s - "$work/public" || { echo "$dir holds other headers than: $(cat "$work/public")"; exit 1; }
done
grep -qx orderly.h "$work/public" || { echo "orderly.h is not installed"; exit 1; }
# The C++ layer: its umbrella and every part of its folder.
(cd "$src/src" && find orderly.hpp orderly -name '*.hpp' | LC_ALL=C sort) |
  comm -23 - "$work/public" >"$work/missing"
[ ! -s "$work/missing" ] || { echo "C++ headers not installed: $(cat "$work/missing")"; exit 1; }
# A public header's name is the library's own, never one a project may have
# too: orderly.* at the top, or anything in the orderly/ folder.
others=$(grep -Ev '^orderly(\.|/)' "$work/public" || true)
[ -z "$others" ] || { echo "installed headers without the library's name: $others"; exit 1; }
(cd "$src/src" && find . -name '*.h' -o -name '*.hpp' | sed 's|^\./||') | LC_ALL=C sort |
  comm -23 - "$work/public" >"$work/private"
[ -s "$work/private" ] || { echo "no private headers found in src/"; exit 1; }
mkdir "$work/check"
{
  echo "/* Fails to compile when a private header of orderly is on the include path. */"
  while read -r header; do
    printf '#if __has_include("%s")\n#error "%s is reachable"\n#endif\n' "$header" "$header"
  done <"$work/private"
  echo "typedef int orderly_private_headers_unreachable;"
} >"$work/check/headers.c"
cp "$work/check/headers.c" "$work/check/headers.cpp"

# ---- consumers
# consumer NAME LANGUAGE CXX_STANDARD HOW LINKAGE
consumer() {
  name=$1 language=$2 standard=$3 how=$4 linkage=$5
  shared=OFF
  [ "$linkage" = shared ] && shared=ON
  check=$work/check/headers.c
  [ "$language" = CXX ] && check=$work/check/headers.cpp
  cmake -S "$consumer_src" -B "$work/$name" -DCONSUMER_LANGUAGE="$language" \
        -DCONSUMER_CXX_STANDARD="$standard" -DORDERLY_CONSUME="$how" -DORDERLY_VERSION="$version" \
        -DORDERLY_SOURCE_DIR="$src" -DBUILD_SHARED_LIBS="$shared" -DHEADER_CHECK="$check" \
        -DCMAKE_PREFIX_PATH="$work/prefix-$shared" &&
  cmake --build "$work/$name" -j "$(( (jobs + 3) / 4 ))" &&
  check_program "$work/$name/consumer" "$linkage"
}

# pkg_config NAME LINKAGE STD [--static]
pkg_config() {
  name=$1 linkage=$2 std=$3
  shift 3
  prefix="$work/prefix-OFF"
  [ "$linkage" = shared ] && prefix="$work/prefix-ON"
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name orderly.pc)")
  [ "$(pkg-config --modversion orderly)" = "$version" ] || fail "pkg-config version: $(pkg-config --modversion orderly)"
  # shellcheck disable=SC2046
  "$cc" -std="$std" -Wall -Wextra -Wpedantic -Werror -o "$work/$name" \
        "$consumer_src/consumer.c" "$work/check/headers.c" $(pkg-config "$@" --cflags --libs orderly) &&
  LD_LIBRARY_PATH="$PKG_CONFIG_PATH/.." check_program "$work/$name" "$linkage"
}

# The shared install keeps the C++ runtime out of a plain link line.
shared_private() {
  PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix-ON" -name orderly.pc)")
  export PKG_CONFIG_PATH
  libs=" $(pkg-config --libs orderly) "
  case $libs in *" -lstdc++ "*) fail "shared pkg-config Libs has the C++ runtime: $libs" ;; esac
  libs=" $(pkg-config --static --libs orderly) "
  case $libs in *" -lstdc++ "*) ;; *) fail "shared pkg-config Libs.private lacks the C++ runtime: $libs" ;; esac
}

for linkage in static shared; do
  start "find_package-c-$linkage" consumer "fp-c-$linkage" C 17 package "$linkage"
  start "find_package-cxx17-$linkage" consumer "fp-cxx17-$linkage" CXX 17 package "$linkage"
  start "find_package-cxx20-$linkage" consumer "fp-cxx20-$linkage" CXX 20 package "$linkage"
  start "add_subdirectory-c-$linkage" consumer "sub-c-$linkage" C 17 subdirectory "$linkage"
  start "add_subdirectory-cxx17-$linkage" consumer "sub-cxx17-$linkage" CXX 17 subdirectory "$linkage"
  start "pkg-config-$linkage" pkg_config "pc-$linkage" "$linkage" c11
  start "pkg-config-static-$linkage" pkg_config "pc-static-$linkage" "$linkage" c99 --static
done
start symbols-static check_archive
start symbols-shared check_shared_library
start fetchcontent-c-static consumer fc-c-static C 17 fetchcontent static
start pkg-config-shared-private shared_private
finish
echo "install test passed"
