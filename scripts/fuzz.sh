#!/usr/bin/env bash
# Fuzzes the .xls reader with libFuzzer, natively, seeded with the .xls
# fixtures. Usage: scripts/fuzz.sh [seconds]   (default 60)
# Builds in $NATIVE_BUILD/fuzz (or /tmp/xlsread-fuzz), keeps the corpus there
# between runs, and ends with three lines: runs, crashes, corpus size. Exits
# non-zero when it found a crash; the input that caused it is in crashes/.
set -euo pipefail
# Read before lib.sh gives NATIVE_BUILD its default.
OUT=${NATIVE_BUILD:+$NATIVE_BUILD/fuzz}
OUT=${OUT:-/tmp/xlsread-fuzz}
. "$(dirname "$0")/lib.sh"
SECONDS_TO_RUN=${1:-60}
mkdir -p "$OUT/corpus" "$OUT/seeds" "$OUT/crashes"

# clang and its fuzzer runtime.
ensure_packages clang libclang-rt-14-dev

say "building the fuzz target in $OUT"
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$ROOT" "$ROOT/tests/fuzz/xls_fuzz.cpp" "$ROOT/xlsread/xls_reader.cpp" -o "$OUT/xls_fuzz"

clang++ -std=c++17 -O1 -I"$ROOT" "$ROOT/tests/fuzz/xls_seed.cpp" "$ROOT/xlsread/xls_reader.cpp" -o "$OUT/xls_seed"

# Seeds: each workbook whole, and its workbook stream bare (see xls_fuzz.cpp).
for f in "$ROOT"/tests/fixtures/*.xls "$ROOT"/samples/*.xls; do
  cp "$f" "$OUT/seeds/"
  # A fixture that is no compound file (not_xls.xls) has no stream: it is
  # seeded whole only, and said so.
  "$OUT/xls_seed" "$f" "$OUT/seeds/$(basename "$f" .xls).biff" 2>/dev/null ||
    echo "fuzz: no workbook stream in $(basename "$f"): seeded whole only" >&2
done
before=$(find "$OUT/crashes" -type f | wc -l)

# The largest fixture is about 85 KB. A legitimate input never needs a
# single allocation near 64 MB, so one that large counts as a finding.
say "fuzzing for $SECONDS_TO_RUN s (log: $OUT/fuzz.log)"
set +e
"$OUT/xls_fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=131072 -timeout=10 \
    -rss_limit_mb=1024 -malloc_limit_mb=64 -print_final_stats=1 \
    -artifact_prefix="$OUT/crashes/" "$OUT/corpus" "$OUT/seeds" >"$OUT/fuzz.log" 2>&1
status=$?
set -e

runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/fuzz.log" | grep -o '[0-9]*$' | tail -1)
crashes=$(( $(find "$OUT/crashes" -type f | wc -l) - before ))
if [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
[ "$crashes" -gt 0 ] && say "findings: $(find "$OUT/crashes" -type f -printf '%T@ %f\n' | sort -rn | head -"$crashes" | cut -d' ' -f2 | tr '\n' ' ')(see $OUT/fuzz.log)"
corpus=$(find "$OUT/corpus" -type f | wc -l)

echo "runs: ${runs:-0}"
echo "crashes: $crashes"
echo "corpus: $corpus files"
[ "$crashes" -eq 0 ]
