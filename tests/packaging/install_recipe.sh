#!/usr/bin/env bash
# Runs the manual's install recipe for the library alone as written: the build into a scratch build
# tree and prefix (in place of build/release and /opt/geometry), then the pkg-config recipe on the
# README's C++ sample as my_app.cpp, and runs the program. The build must look for no GoogleTest
# and build nothing it does not install (no examples, no Python module).
set -euo pipefail
source_dir=$1
cxx=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page=$source_dir/docs/guide/installation.rst
readme=$source_dir/README.md

# The shell blocks of the page's section on the library alone, in order, without their indent.
section=$(awk '/^The C\+\+ library alone$/ {inside = 1; next} inside && /^---/ && seen {exit}
               inside {if (prev != "" && $0 ~ /^-+$/) exit; prev = $0; seen = 1; print}' "$page")
blocks=$(printf '%s\n' "$section" | awk '/^\.\. code-block:: sh$/ {inside = 1; n++; next}
                                         inside && /^[^ ]/ {inside = 0} inside && /^   / {print n": "substr($0, 4)}')
install_block=$(printf '%s\n' "$blocks" | sed -n 's/^1: //p')
pkgconfig_block=$(printf '%s\n' "$blocks" | sed -n 's/^2: //p')
[ -n "$install_block" ] && [ -n "$pkgconfig_block" ] || { echo "the install recipe was not found in $page" >&2; exit 1; }
scratch() { sed -e "s|/opt/geometry|$work/prefix|g" -e "s|build/release|$work/build|g"; }

echo "build and install:"
printf '%s\n' "$install_block"
(cd "$source_dir" && CXX=$cxx bash -euo pipefail -c "$(printf '%s\n' "$install_block" | scratch)" >"$work/install.log") ||
  { cat "$work/install.log"; exit 1; }
if grep -q '^GTest_DIR' "$work/build/CMakeCache.txt"; then
  echo "the build without tests looked for GoogleTest" >&2
  exit 1
fi
extra=$(find "$work/build" \( -name '_geometry*.so' -o \( -type f -executable -path '*/examples/*' \) \) -print)
if [ -n "$extra" ]; then
  printf 'the recipe built what it does not install:\n%s\n' "$extra" >&2
  exit 1
fi

awk '/^```cpp$/ {inside = 1; next} /^```$/ && inside {exit} inside {print}' "$readme" >"$work/my_app.cpp"
mkdir "$work/bin"
ln -s "$(command -v "$cxx")" "$work/bin/c++"
echo "pkg-config:"
printf '%s\n' "$pkgconfig_block"
(cd "$work" && PATH="$work/bin:$PATH" bash -euo pipefail -c "$(printf '%s\n' "$pkgconfig_block" | scratch)")
