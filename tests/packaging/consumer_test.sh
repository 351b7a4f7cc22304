#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then builds and runs a small consumer against
# it twice: through find_package(Geometry) and through the flags pkg-config gives.
set -euo pipefail
build_dir=$1
consumer_dir=$2
cxx=$3
# The library's own compile flags (sanitizers in the sanitizer build) go to the consumer too.
cxxflags=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

pc_file=$(find "$prefix" -name geometry.pc | head -n 1)
[ -n "$pc_file" ] || { echo "geometry.pc was not installed" >&2; exit 1; }
flags=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --cflags --libs geometry)
# The flags keep the inline arithmetic uncontracted and leave the language level to the consumer:
# one asking for C++20 gets C++20.
[[ " $flags " == *" -ffp-contract=off "* ]] || { echo "geometry.pc does not give -ffp-contract=off" >&2; exit 1; }
# shellcheck disable=SC2086 # word splitting of the flags is intended
"$cxx" $cxxflags -std=c++20 -DGEOMETRY_EXPECT_CXX20 "$consumer_dir/consumer.cpp" $flags -o "$work/pkg-consumer"
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc_file") pkg-config --variable=libdir geometry)
LD_LIBRARY_PATH=$libdir "$work/pkg-consumer"
echo "installed package works through CMake and pkg-config"
