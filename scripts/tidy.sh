#!/usr/bin/env bash
# clang-tidy over the product (app/, commands/, excel/) with the checks of
# .clang-tidy, on the compile commands of the clang build ($CLANG_BUILD).
# Prints each finding and a count; exits non-zero when there is any.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ensure_packages
ensure_packages clang-tidy
# Configured and the product built, so that the compile commands are current.
build_cross "$CLANG_BUILD" clang-mingw-w64.cmake --target xlchart >/dev/null

OUT="$CLANG_BUILD/tidy.txt"
say "clang-tidy over app/, commands/ and excel/ (log: $OUT)"
cd "$ROOT"
clang-tidy -p "$CLANG_BUILD" --quiet app/*.cpp commands/*.cpp excel/*.cpp >"$OUT" 2>/dev/null || true
findings=$(grep -E '^/.*: (warning|error): ' "$OUT" | sed "s|^$ROOT/||" | sort -u || true)
[ -n "$findings" ] && printf '%s\n' "$findings"
echo "tidy: $(grep -c . <<<"$findings" || true) findings"
[ -z "$findings" ]
