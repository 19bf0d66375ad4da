#!/usr/bin/env bash
# libFuzzer targets of build/fuzz (preset "fuzz"), starting from their kept
# corpus tests/fuzz/corpus/<target>. Any crash, leak, sanitizer report or hang
# of a target fails the script; the input is left in build/fuzz/findings.
#
#   fuzz.sh [SECONDS]            each target SECONDS (60), new inputs kept in build/fuzz/corpus
#   fuzz.sh --brief [RUNS]       each target: the kept corpus, then RUNS (3000) new inputs,
#                                at most BRIEF_SECONDS (8) each; what `make test` runs
#   fuzz.sh --long RUNS [T...]   the named targets (all by default) for RUNS executions each,
#                                niced, final stats in build/fuzz/long/<target>.log
#   fuzz.sh --merge [T...]       minimises each kept corpus together with build/fuzz/corpus:
#                                files with their own names stay, the rest is the merged set
set -euo pipefail
cd "$(dirname "$0")/.."
mode=time
case "${1:-}" in
  --brief | --long | --merge) mode=${1#--}; shift ;;
esac
out=build/fuzz
mkdir -p "$out/findings"

targets() {
  if [ $# -gt 0 ]; then
    for t in "$@"; do echo "$out/tests/$t"; done
  else
    ls "$out"/tests/*_fuzz
  fi
}

seeds_of() { [ -d "tests/fuzz/corpus/$1" ] && echo "tests/fuzz/corpus/$1" || true; }

status=0
case $mode in
  time)
    secs=${1:-60}
    for bin in $(targets); do
      name=$(basename "$bin")
      mkdir -p "$out/corpus/$name"
      echo "== $name ($secs s)"
      "$bin" -max_total_time="$secs" -timeout=10 -print_final_stats=1 -artifact_prefix="$out/findings/$name-" \
        "$out/corpus/$name" $(seeds_of "$name") 2>&1 | tail -n 12 || status=1
    done
    ;;
  brief)
    runs=${1:-3000}
    secs=${BRIEF_SECONDS:-8}
    start=$SECONDS
    for bin in $(targets); do
      name=$(basename "$bin")
      # New inputs go to a scratch folder: the kept corpus changes only by --merge.
      work=$(mktemp -d)
      log=$out/findings/$name.brief.log
      if "$bin" -runs="$runs" -max_total_time="$secs" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$out/findings/$name-" "$work" $(seeds_of "$name") >"$log" 2>&1; then
        echo "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs"
      else
        echo "$name: FINDING (log $log)"
        tail -n 40 "$log"
        status=1
      fi
      rm -rf "$work"
    done
    echo "fuzz-brief: $((SECONDS - start)) s"
    ;;
  long)
    runs=${1:?runs}
    shift
    mkdir -p "$out/long"
    for bin in $(targets "$@"); do
      name=$(basename "$bin")
      mkdir -p "$out/corpus/$name"
      log=$out/long/$name.log
      echo "== $name: $runs runs, log $log ($(date -u +%H:%M:%S))"
      nice -n 10 "$bin" -runs="$runs" -timeout=10 -print_final_stats=1 -artifact_prefix="$out/findings/$name-" \
        "$out/corpus/$name" $(seeds_of "$name") >"$log" 2>&1 || status=1
      grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|ERROR|Done' "$log" || true
    done
    ;;
  merge)
    for bin in $(targets "$@"); do
      name=$(basename "$bin")
      kept=tests/fuzz/corpus/$name
      mkdir -p "$kept" "$out/corpus/$name"
      merged=$(mktemp -d)
      rest=$(mktemp -d)
      for f in "$kept"/*; do
        [ -e "$f" ] || continue
        # Files libFuzzer named (a SHA-1) compete again; named inputs stay.
        if [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]]; then cp "$f" "$rest/"; else cp "$f" "$merged/"; fi
      done
      "$bin" -merge=1 -timeout=10 "$merged" "$rest" "$out/corpus/$name" >"$out/findings/$name.merge.log" 2>&1 || status=1
      rm -rf "$kept" && mv "$merged" "$kept" && chmod 755 "$kept"
      rm -rf "$rest"
      echo "$name: $(ls "$kept" | wc -l) files, $(du -sk "$kept" | cut -f1) KiB"
    done
    ;;
esac
exit $status
