#!/usr/bin/env bash
# clang-tidy over the product (app/, commands/, excel/) with the checks of
# .clang-tidy, on the compile commands of the clang build ($CLANG_BUILD).
# Prints each finding and a count; exits non-zero when there is any, and
# when clang-tidy itself fails or crashes.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ensure_packages
ensure_packages clang-tidy
# Configured and the product built, so that the compile commands are current.
build_cross "$CLANG_BUILD" clang-mingw-w64.cmake --target xlchart >/dev/null

OUT="$CLANG_BUILD/tidy.txt"
say "clang-tidy over app/, commands/ and excel/ (log: $OUT)"
cd "$ROOT"
# One clang-tidy per file, JOBS at a time. A clang-tidy that fails (a
# compile error, a crash, a missing compile command) fails the run even
# when it printed no finding: its status and what it said are shown.
status=0
rm -f "$CLANG_BUILD"/tidy-*.err
# shellcheck disable=SC2016  # the sh -c script expands them
printf '%s\0' app/*.cpp commands/*.cpp excel/*.cpp |
  xargs -0 -P "$JOBS" -n 1 sh -c 'clang-tidy -p "$0" --quiet "$1" 2>"$0/tidy-$(echo "$1" | tr / _).err" ||
    { echo "clang-tidy failed on $1 (status $?)" >&2; exit 1; }' "$CLANG_BUILD" \
  >"$OUT" 2>"$OUT.status" || status=$?
findings=$(grep -E '^/.*: (warning|error): ' "$OUT" | sed "s|^$ROOT/||" | sort -u || true)
[ -n "$findings" ] && printf '%s\n' "$findings"
echo "tidy: $(grep -c . <<<"$findings" || true) findings"
if [ "$status" != 0 ]; then
  cat "$OUT.status" >&2
  for err in "$CLANG_BUILD"/tidy-*.err; do grep -v 'warnings generated\.$' "$err" >&2 || true; done
  echo "tidy: clang-tidy failed (status $status)" >&2
  exit 1
fi
[ -z "$findings" ]
