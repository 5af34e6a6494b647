#!/usr/bin/env bash
# Builds everything and runs every test: natively, then under Wine through
# ctest. Arguments go to the Wine run's ctest (-R sweep); a run that selects
# no test fails.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ensure_packages
ensure_locale
build_native
say "running the native tests"
ctest --test-dir "$NATIVE_BUILD" --output-on-failure --no-tests=error

build_cross
on_exit_cleanup
ensure_display
ensure_prefix
start_wine
register_standin
say "running the tests under Wine"
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error "$@"

