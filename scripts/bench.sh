#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program in
# build/default/bench, then load_service. Each prints a ratio against its baseline.
# Extra arguments go to every program (e.g. --benchmark_filter=Des).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"${JOBS:-2}"
shopt -s nullglob
ran=0
for prog in build/default/bench/bench_*; do
  [[ -f "$prog" && -x "$prog" ]] || continue
  echo "== ${prog##*/}"
  "$prog" "$@"
  echo
  ran=$((ran + 1))
done
# The listener under idle and slow connections (its own arguments only).
if [[ -x build/default/bench/load_service ]]; then
  echo "== load_service"
  build/default/bench/load_service
  echo
fi
if (( ran == 0 )); then
  echo "no benchmark programs in build/default/bench" >&2
  exit 1
fi
