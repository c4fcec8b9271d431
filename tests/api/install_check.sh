#!/bin/sh
# Installs the build into a scratch prefix, then builds and runs a C program
# against what was installed, found through its pkg-config file.
# Usage: install_check.sh BUILD_DIR C_COMPILER SOURCE_DIR
set -eu
build=$1 cc=$2 src=$3
prefix=$build/test-work/install-check
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name quorenc.pc | head -n 1)
[ -n "$pc" ] || { echo "no quorenc.pc installed"; exit 1; }
for h in quor.h quor_debug.h; do [ -f "$prefix/include/$h" ] || { echo "no $h installed"; exit 1; }; done
export PKG_CONFIG_PATH=$(dirname "$pc")
# The scratch prefix is not the configured one: let pkg-config derive it
# from where the file lies.
libdir=$(pkg-config --define-prefix --variable=libdir quorenc)
"$cc" -std=c99 -Wall -Wextra -Werror "$src/tests/api/install_check.c" $(pkg-config --define-prefix --cflags --libs quorenc) \
  -Wl,-rpath,"$libdir" -o "$prefix/install_check"
"$prefix/install_check"
