#!/usr/bin/env bash
# Runs every libFuzzer target of build/fuzz for the given number of seconds
# each, starting from its seed corpus; new findings stay in build/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
status=0
for bin in build/fuzz/tests/*_fuzz; do
  name=$(basename "$bin")
  work=build/fuzz/corpus/$name
  mkdir -p "$work"
  seeds=tests/fuzz/corpus/$name
  [ -d "$seeds" ] || seeds=
  echo "== $name ($secs s)"
  "$bin" -max_total_time="$secs" -print_final_stats=1 "$work" $seeds 2>&1 | tail -n 12 || status=1
done
exit $status
