#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and checks what a consumer gets:
# the library's SONAME and links, the checker running from the prefix, every
# installed header compiling as C, and a C program built with
# find_package(ns_plugin) and with pkg-config.
set -euo pipefail

while (($#)); do
  case $1 in
    --build) build=$2 ;;
    --consumer) consumer=$2 ;;
    --cmake) cmake=$2 ;;
    --generator) generator=$2 ;;
    --cc) cc=$2 ;;
    --cflags) cflags=$2 ;;
    --ldflags) ldflags=$2 ;;
    --libdir) libdir=$2 ;;
    --pkg-config) pkg_config=$2 ;;
    --readelf) readelf=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ns_install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }

# The library: real file, SONAME link and development link.
lib=$prefix/$libdir
[[ -f $lib/libns_plugin.so.1.0.0 && ! -L $lib/libns_plugin.so.1.0.0 ]] ||
  fail "no libns_plugin.so.1.0.0 in $lib"
[[ $(readlink "$lib/libns_plugin.so.1") == libns_plugin.so.1.0.0 ]] ||
  fail "libns_plugin.so.1 does not point to libns_plugin.so.1.0.0"
[[ $(readlink "$lib/libns_plugin.so") == libns_plugin.so.1 ]] ||
  fail "libns_plugin.so does not point to libns_plugin.so.1"
soname=$("$readelf" -d "$lib/libns_plugin.so.1.0.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libns_plugin.so.1 ]] || fail "SONAME is '$soname'"

# The checker runs from the prefix, on the library installed beside it.
bootcheck=$prefix/bin/bootcheck
[[ $("$bootcheck" --version) == "bootcheck (ns_plugin) 1.0.0" ]] || fail "installed bootcheck --version"
used=$(ldd "$bootcheck" | sed -n 's/.*libns_plugin\.so\.1 => \([^ ]*\) .*/\1/p')
[[ -n $used && $(realpath "$used") == $(realpath "$lib/libns_plugin.so.1") ]] ||
  fail "installed bootcheck uses '$used', not $lib/libns_plugin.so.1"

# Every installed header compiles on its own as C11, as engine code sees it.
headers=("$prefix"/include/ns_plugin/*.h)
((${#headers[@]} >= 12)) || fail "only ${#headers[@]} headers installed"
for header in "${headers[@]}"; do
  name=${header##*/}
  printf '#include <ns_plugin/%s>\n' "$name" >"$work/one.c"
  # shellcheck disable=SC2086
  "$cc" $cflags -std=c11 -Wall -Wextra -Wpedantic -Werror -I"$prefix/include" \
    -c "$work/one.c" -o "$work/one.o" || fail "$name does not compile alone"
done

# find_package(ns_plugin), with only our prefix to search.
"$cmake" -S "$consumer" -B "$work/cmake-build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "consumer configure (find_package)"; }
"$cmake" --build "$work/cmake-build" >"$work/build.log" ||
  { cat "$work/build.log"; fail "consumer build (find_package)"; }
"$work/cmake-build/consumer" || fail "consumer built with find_package"

# pkg-config, with only our prefix to search.
flags=$(PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_PATH= "$pkg_config" --cflags --libs ns_plugin) ||
  fail "pkg-config does not find ns_plugin"
[[ $(PKG_CONFIG_LIBDIR=$lib/pkgconfig "$pkg_config" --modversion ns_plugin) == 1.0.0 ]] ||
  fail "pkg-config version"
# shellcheck disable=SC2086
"$cc" $cflags -std=c11 -Wall -Wextra -Werror "$consumer/consumer.c" -o "$work/consumer-pc" \
  $ldflags $flags || fail "consumer build (pkg-config)"
LD_LIBRARY_PATH=$lib "$work/consumer-pc" || fail "consumer built with pkg-config"

echo "install_consumer: ok ($prefix)"
