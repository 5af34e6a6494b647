#!/usr/bin/env bash
# The explorer's long run: fresh seeds for as long as asked, workers side by
# side, each in a Wine prefix of its own (scripts/wine-test.sh clones one
# per worker from the build's template), then the figures of all of them.
#
#     scripts/explore.sh [--minutes N] [--seed S] [--workers W] [--once]
#
# --minutes: how long each worker draws fresh seeds (default 10); --seed:
# the first seed (default: from the clock), worker k taking S + k*100000 on;
# --workers: default 6; --once: a failure is neither run again nor shrunk
# (to measure how soon a fault is found). Needs the x86_64 build and its template
# (scripts/test.sh makes both; so does this, if missing). Each worker's
# output is in build/explore/worker-k.txt; faults (shrunk, with their rows
# for the scenario table) and flaky sequences are printed at the end.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

minutes=10 seed=$(( $(date +%s) % 1000000 * 1000 )) workers=6 once=()
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --once) once=(--once); shift ;;
    *) echo "usage: scripts/explore.sh [--minutes N] [--seed S] [--workers W] [--once]" >&2; exit 2 ;;
  esac
done

ensure_packages
ensure_locale
on_exit_cleanup remove_clones "$BUILD"
if [ ! -f "$BUILD/tools/explore.exe" ] || [ ! -f "$BUILD/wine-template/.xl-template" ]; then
  build_cross "$BUILD" mingw-w64.cmake --target explore xlchart xlstandin
  make_template "$BUILD" win64
fi
ensure_display
out=$BUILD/explore
rm -rf "$out"
mkdir -p "$out"
say "exploring for $minutes min with $workers workers, seeds from $seed"
pids=()
for k in $(seq 0 $((workers - 1))); do
  bash "$ROOT/scripts/wine-test.sh" "$BUILD/wine-template" wine "$BUILD/tools/explore.exe" \
    --from $((seed + k * 100000)) --minutes "$minutes" "${once[@]}" >"$out/worker-$k.txt" 2>/dev/null </dev/null &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done

# The figures of every worker, summed.
awk '/^explore: sequences/ {
       gsub(",", ""); s += $3; st += $5; c += $8; f += $10; fl += $12 }
     END { printf "explore: sequences %d, steps %d, invariant checks %d, faults found (shrunk) %d, flaky sequences %d\n", s, st, c, f, fl }' \
  "$out"/worker-*.txt
for f in "$out"/worker-*.txt; do
  grep -q '^explore: sequences' "$f" || { echo "explore: ${f##*/} printed no figures" >&2; status=1; }
done
# Each fault with its row, each flaky sequence with its journals; with
# --once, each failure's first line, when it was found.
for f in "$out"/worker-*.txt; do
  awk '/^(FAULT|FLAKY)/ { show = 1 } /^seed [0-9]+:/ { show = 0 } show' "$f"
done
if [ ${#once[@]} -gt 0 ]; then
  grep -h -A12 '^  [a-z-]* after step' "$out"/worker-*.txt | grep -E 'after step|into the run\)$' || true
fi
exit $status
