#!/usr/bin/env bash
# The soak: the tool started once against the stand-in, the sample opened,
# then N cycles of create + format on that workbook (default 1000). Prints
# the stand-in's and the tool's figures at the start and the end; fails when
# the stand-in's objects do not come back to the start.
#   scripts/soak.sh [cycles]
set -euo pipefail
. "$(dirname "$0")/lib.sh"

CYCLES=${1:-1000}
ensure_packages
ensure_locale
build_cross
on_exit_cleanup
ensure_display
ensure_prefix
start_wine
register_standin
say "soaking: $CYCLES cycles of create + format"
wine "$BUILD/tools/soak.exe" "$CYCLES" </dev/null | tr -d '\r'
