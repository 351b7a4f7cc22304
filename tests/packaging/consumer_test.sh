#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds and runs a small consumer against
# it twice: through find_package(Geometry) and through the flags pkg-config gives.
set -euo pipefail
build_dir=$1
consumer_dir=$2
cxx=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
# A consumer of a sanitizer build must link the same runtime: reuse the build's compile flags.
cxx_flags=$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' "$build_dir/CMakeCache.txt")

cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$cxx_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

pc_file=$(find "$prefix" -name geometry.pc | head -n 1)
[ -n "$pc_file" ] || { echo "geometry.pc was not installed" >&2; exit 1; }
flags=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --cflags --libs geometry)
# shellcheck disable=SC2086
"$cxx" $cxx_flags "$consumer_dir/consumer.cpp" $flags -o "$work/pkg-consumer"
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --variable=libdir geometry)
LD_LIBRARY_PATH=$libdir "$work/pkg-consumer"
echo "installed package works through CMake and pkg-config"
