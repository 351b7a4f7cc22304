#!/usr/bin/env bash
# Compiles and runs the first C++ code block of the README against the built library.
set -euo pipefail
readme=$1
include_dir=$2
library=$3
cxx=$4
cxxflags=${5:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk '/^```cpp$/ {inside = 1; next} /^```$/ && inside {exit} inside {print}' "$readme" > "$work/sample.cpp"
[ -s "$work/sample.cpp" ] || { echo "no C++ sample in $readme" >&2; exit 1; }
# shellcheck disable=SC2086 # word splitting of the flags is intended
"$cxx" $cxxflags -std=c++17 -Wall -Wextra -Werror -I "$include_dir" "$work/sample.cpp" "$library" \
  -Wl,-rpath,"$(dirname "$library")" -o "$work/sample"
"$work/sample"
