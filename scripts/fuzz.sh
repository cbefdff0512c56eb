#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz for longer than the test suite does, one after the
# other, and prints the CPU time each used.
#   scripts/fuzz.sh [--keep] [seconds-per-target (default 300)] [target...]   (default: all)
# Each target grows its own corpus in build/linux-fuzz/fuzz-runs/<target>/corpus from its seeds,
# kept between runs; a finding is kept there too (crash-*, leak-*, timeout-*, oom-*) and makes the
# script fail at the end. --keep merges the inputs that add coverage into the seed corpus
# (tests/fuzz/corpus/<target>), for committing.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [[ ${1:-} == --keep ]]; then
  keep=1
  shift
fi
seconds=300
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
((${#targets[@]})) || targets=($(ls tests/fuzz/corpus))

scripts/build.sh linux-fuzz
build=build/linux-fuzz/tests/fuzz
status=0
TIMEFORMAT='%U %S'
for target in "${targets[@]}"; do
  work=build/linux-fuzz/fuzz-runs/$target
  mkdir -p "$work"
  if { time tests/fuzz/run_fuzzer.sh "$build/fuzz_$target" "$seconds" "tests/fuzz/corpus/$target" \
         "$work" >"$work/log" 2>&1; } 2>"$work/cpu"; then
    outcome="no finding"
  else
    outcome="FINDING: see $work/log"
    status=1
  fi
  read -r user system <"$work/cpu"
  runs=$(grep -o 'Done [0-9]* runs' "$work/log" | tail -1 || true)
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.1f", u + s }')
  printf '%-16s %8s s CPU  %-18s corpus %5d  %s\n' "$target" "$cpu" "${runs:-}" \
    "$(ls "$work/corpus" | wc -l)" "$outcome"
  if ((keep)); then
    "$build/fuzz_$target" -merge=1 "tests/fuzz/corpus/$target" "$work/corpus" >"$work/merge.log" 2>&1
  fi
done
exit $status
