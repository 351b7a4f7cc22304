#!/usr/bin/env bash
# Runs the README's install recipe as written: the build without tests into a scratch build tree
# and prefix (in place of build/release and /opt/geometry), then the pkg-config recipe on the
# README's C++ sample as my_app.cpp, and runs the program. No GoogleTest may be looked for.
set -euo pipefail
source_dir=$1
cxx=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
readme=$source_dir/README.md

# The shell blocks of the README's section on the installed library, in order.
section=$(awk '/^## Using the installed library/ {inside = 1; next} /^## / && inside {exit} inside {print}' "$readme")
blocks=$(printf '%s\n' "$section" | awk '/^```sh$/ {inside = 1; n++; next} /^```$/ {inside = 0} inside {print n": "$0}')
install_block=$(printf '%s\n' "$blocks" | sed -n 's/^1: //p')
pkgconfig_block=$(printf '%s\n' "$blocks" | sed -n 's/^2: //p')
[ -n "$install_block" ] && [ -n "$pkgconfig_block" ] || { echo "the README's recipe was not found" >&2; exit 1; }
scratch() { sed -e "s|/opt/geometry|$work/prefix|g" -e "s|build/release|$work/build|g"; }

echo "build and install:"
printf '%s\n' "$install_block"
(cd "$source_dir" && CXX=$cxx bash -euo pipefail -c "$(printf '%s\n' "$install_block" | scratch)" >"$work/install.log") ||
  { cat "$work/install.log"; exit 1; }
if grep -q '^GTest_DIR' "$work/build/CMakeCache.txt"; then
  echo "the build without tests looked for GoogleTest" >&2
  exit 1
fi

awk '/^```cpp$/ {inside = 1; next} /^```$/ && inside {exit} inside {print}' "$readme" >"$work/my_app.cpp"
mkdir "$work/bin"
ln -s "$(command -v "$cxx")" "$work/bin/c++"
echo "pkg-config:"
printf '%s\n' "$pkgconfig_block"
(cd "$work" && PATH="$work/bin:$PATH" bash -euo pipefail -c "$(printf '%s\n' "$pkgconfig_block" | scratch)")
