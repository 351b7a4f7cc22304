#!/usr/bin/env bash
# Runs every test executable of a build directory under valgrind memcheck: any memory error or
# any leaked block (definite, indirect, possible or still reachable) fails the run.
# Usage: tests/memcheck.sh BUILD_DIR (a Release build by default: build/default).
set -euo pipefail
build_dir=${1:-build/default}
suppressions=$(cd "$(dirname "$0")" && pwd)/valgrind.supp
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
count=0
for exe in "$build_dir"/tests/test_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe")
  count=$((count + 1))
  # nouserintercepts: the tests that replace the global operator new keep their own allocator
  # (memcheck still sees its malloc and free) instead of having it swapped for memcheck's.
  if valgrind --tool=memcheck --soname-synonyms=somalloc=nouserintercepts --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
       --errors-for-leak-kinds=all --suppressions="$suppressions" --track-origins=yes --num-callers=30 --log-file="$logs/$name.log" \
       "$exe" --gtest_brief=1 >"$logs/$name.out" 2>&1; then
    echo "$name: no memory errors, no leaks"
  else
    echo "$name: FAILED under memcheck" >&2
    cat "$logs/$name.out" "$logs/$name.log" >&2
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "no test executables in $build_dir/tests" >&2; exit 1; }
exit $status
