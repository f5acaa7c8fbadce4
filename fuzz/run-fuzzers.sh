#!/bin/sh
# Runs each fuzz target for a while and reports its executions and findings.
#   run-fuzzers.sh BUILD SECONDS TARGET...
# The corpus of each target grows in BUILD/corpus/TARGET (seeded from the
# fixture-made seeds and the kept regression inputs); an input that breaks an
# invariant or crashes lands in BUILD/findings/TARGET/ and fails the run.
set -u
build=$1; seconds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
regressions="$here/../tests/regressions"

rm -rf "$build/seeds"
"$build/fuzz/tarno_fuzz_seeds" "$build/seeds" || exit 1

found=0
for target in "$@"; do
  corpus="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$corpus" "$findings"
  for kept in "$regressions/$target"-*; do
    [ -f "$kept" ] && cp "$kept" "$build/seeds/$target/"
  done
  dict=""
  case $target in
    control_line|control_file) dict="-dict=$here/control.dict" ;;
    areas) dict="-dict=$here/areas.dict" ;;
    run) dict="-dict=$here/run.dict" ;;
    show) dict="-dict=$here/show.dict" ;;
  esac
  log="$build/fuzz-$target.log"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/" $dict "$corpus" "$build/seeds/$target" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  units=$(ls "$corpus" | wc -l)
  if [ $status -ne 0 ] || [ -n "$(ls "$findings")" ]; then
    echo "fuzz $target: FINDING after ${runs:-?} executions (exit $status); see $log and $findings/"
    grep -a -m 5 -E 'INVARIANT BROKEN|ERROR: |SUMMARY' "$log" | sed 's/^/    /'
    found=1
  else
    echo "fuzz $target: ${runs:-?} executions in ${seconds} s, no finding (corpus $units inputs)"
  fi
done
exit $found
