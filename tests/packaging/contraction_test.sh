#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a consumer for an FMA target, once
# through find_package(Geometry) and once with the flags pkg-config gives; each checks that the
# headers' inline arithmetic compiled in the consumer gives the library's own results, bit for bit.
set -euo pipefail
build_dir=$1
consumer_dir=$2
cxx=$3
# The library's own compile flags (sanitizers in the sanitizer build) go to the consumer too.
cxxflags=${4:-}

# -march=haswell where the processor runs it; else FMA alone, which is what contraction needs.
cpu_flags=$(grep -m1 '^flags' /proc/cpuinfo || true)
has() { [[ " $cpu_flags " == *" $1 "* ]]; }
if has fma && has avx2 && has bmi1 && has bmi2 && has movbe && has f16c && has abm; then
  target=-march=haswell
elif has fma; then
  target=-mfma
  echo "note: this processor does not run -march=haswell code; the consumers are built with -mfma"
else
  echo "this processor has no FMA: nothing can be contracted here, the check is skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
library=$(find "$prefix" -name 'libgeometry.so' | head -n 1)
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
flags="$target -O2 $cxxflags"

echo "consumer through CMake ($target -O2):"
cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=$flags -DGEOMETRY_SONAME=\\\"$soname\\\"" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/same_bits"

echo "consumer through pkg-config ($target -O2):"
pc_dir=$(dirname "$(find "$prefix" -name geometry.pc | head -n 1)")
pc_flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs geometry)
libdir=$(PKG_CONFIG_PATH=$pc_dir pkg-config --variable=libdir geometry)
# shellcheck disable=SC2086 # word splitting of the flags is intended
"$cxx" -std=c++17 $flags "-DGEOMETRY_SONAME=\"$soname\"" "$consumer_dir/same_bits.cpp" $pc_flags -ldl \
  -Wl,-rpath,"$libdir" -o "$work/pkg-same-bits"
"$work/pkg-same-bits"
