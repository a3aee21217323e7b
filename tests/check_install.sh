#!/usr/bin/env bash
# Installs into a temporary prefix and builds a tiny consumer twice: with
# pkg-config and with CMake's find_package.
set -euo pipefail
build=$1 consumer=$2 cc=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/vorn.h"
libdir=$(ls -d "$prefix"/lib* | head -n1)
ls "$libdir"/libvorn237.so.4 >/dev/null
test -f "$prefix/share/man/man1/vkind.1"
test -f "$prefix/share/man/man1/vpack.1"
test -f "$prefix/share/man/man1/vquery.1"
[[ $(env -u LD_LIBRARY_PATH "$prefix/bin/vquery" -v) == "vquery 1.3 (with Vorn 2.3)"* ]]
test -L "$prefix/bin/vunpack" && test -L "$prefix/bin/vpackinfo"
usage=$("$prefix/bin/vunpack" -h)
[[ $usage == "Usage: vpack "* ]]
export PKG_CONFIG_PATH="$libdir/pkgconfig"
"$cc" -o "$prefix/consumer-pc" "$consumer/consumer.c" $(pkg-config --cflags --libs vorn237)
LD_LIBRARY_PATH="$libdir" "$prefix/consumer-pc"
cmake -S "$consumer" -B "$prefix/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$prefix/consumer-build/consumer"
echo "install: pkg-config and find_package consumers built and ran"
