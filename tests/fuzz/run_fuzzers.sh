#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzzer build (make fuzz), all at once on the machine's cores:
# FUZZ_SECONDS each (default 60), or exactly FUZZ_RUNS inputs each when that is given;
# FUZZ_TARGETS limits the run to some targets ("reply lists"). Each grows a work corpus in
# BUILD/fuzz-work/NAME from its seeds in SEEDS/NAME, which it only reads; a finding is left in
# BUILD/fuzz-work/NAME/findings with the run's log. Prints a line per target with the executions
# made, and fails when any target found something.
# Arguments: the build directory, the seed corpora's directory.
set -euo pipefail
build=$(realpath "$1")
seeds=$(realpath "$2")
seconds=${FUZZ_SECONDS:-60}
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")

# Qt's JSON parser has a leak of its own (see lsan.supp); it is told from ours by whole stacks.
here=$(dirname "$(realpath "$0")")
json_targets=" tags gateway_map sim_memory "

names=()
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=${target##*/fuzz_}
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  names+=("$name")
  work=$build/fuzz-work/$name
  rm -rf "$work/findings"
  mkdir -p "$work/corpus" "$work/findings"
  (
    cd "$work/findings"
    status=0
    if [[ "$json_targets" == *" $name "* ]]; then
      export LSAN_OPTIONS=suppressions=$here/lsan.supp:fast_unwind_on_malloc=0
    fi
    "$target" "${limit[@]}" -print_final_stats=1 -artifact_prefix="$work/findings/" \
      "$work/corpus" "$seeds/$name" > "$work/log" 2>&1 || status=$?
    echo "$status" > "$work/status"
  ) &
done
wait

failed=0
printf '%-16s %14s %10s  %s\n' target executions "exec/s" outcome
for name in "${names[@]}"; do
  work=$build/fuzz-work/$name
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  if [ "$(cat "$work/status")" = 0 ]; then
    outcome="no finding"
  else
    outcome="FINDING: see $work/log and $work/findings"
    failed=1
  fi
  printf '%-16s %14s %10s  %s\n' "$name" "${runs:-?}" "${speed:-?}" "$outcome"
done
exit $failed
