#!/usr/bin/env bash
# Builds the fuzz preset, then runs every fuzz target for a bounded time (FUZZ_SECONDS each,
# 25 by default) from its committed seed corpus. Any crash, leak, sanitizer report, timeout or
# broken invariant fails the run; the input that caused it is kept under build/fuzz/runs/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-25}

cmake --workflow --preset fuzz

work=build/fuzz/runs
rm -rf "$work"
mkdir -p "$work"
status=0
found=0
for exe in build/fuzz/fuzz/fuzz_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  name=$(basename "$exe")
  found=$((found + 1))
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || { echo "$name: no seed corpus in $seeds" >&2; status=1; continue; }
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  # New inputs go to the scratch corpus (the first directory); the committed seeds stay as they are.
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$work/$name/artifacts/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  log=$work/$name/log
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "$exe" "${args[@]}" "$work/$name/corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${runs:-?} executions in ${seconds} s, no finding"
  else
    echo "$name: FINDING (input kept in $work/$name/artifacts/)" >&2
    tail -n 60 "$log" >&2
    status=1
  fi
done
[ "$found" -gt 0 ] || { echo "no fuzz targets were built" >&2; exit 1; }
exit $status
