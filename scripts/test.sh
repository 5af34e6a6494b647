#!/usr/bin/env bash
# Builds everything and runs every test: natively, then under Wine through
# ctest. Three Windows builds, all warnings as errors: gcc x86_64 (every Wine
# test runs on it), clang x86_64 (built only, and clang-tidy on it) and gcc
# i686 (every Wine test but the fault sweep runs on it under 32-bit Wine).
# Arguments go to the Wine runs' ctest (-R sweep); a run that selects no
# test fails.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ensure_packages
ensure_locale
build_native
say "running the native tests"
ctest --test-dir "$NATIVE_BUILD" --output-on-failure --no-tests=error

build_cross
build_cross "$CLANG_BUILD" clang-mingw-w64.cmake
# clang-tidy over the product, on the clang build: any finding fails the run.
"$ROOT/scripts/tidy.sh"
# i686: everything, the end-to-end and stand-in tests included (a COM
# method or callback without its calling convention fails to build or
# crashes only here).
build_cross "$I686_BUILD" mingw-w64-i686.cmake
on_exit_cleanup
ensure_display
ensure_prefix
start_wine
register_standin
say "running the tests under Wine"
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error "$@"

# The i686 build's tests under 32-bit Wine, with its own stand-in
# registered in its own prefix: all of them but the fault sweep, which the
# x86_64 run has made call for call (it would add three minutes). A filter
# given for the whole run may select nothing here; without one, the tests
# must be there.
say "running the i686 build's tests under 32-bit Wine (all but the sweep)"
in_prefix32 ensure_prefix
in_prefix32 start_wine
in_prefix32 register_standin "$I686_BUILD"
in_prefix32 ctest --test-dir "$I686_BUILD" --output-on-failure -E '^sweep\.' \
  --no-tests="$([ $# -gt 0 ] && echo ignore || echo error)" "$@"
