#!/usr/bin/env bash
# Builds everything and runs every test: natively, then under Wine through
# ctest. Three Windows builds, all warnings as errors: gcc x86_64 (every Wine
# test runs on it), clang x86_64 (built only, and clang-tidy on it) and gcc
# i686 (every Wine test but the fault sweep runs on it under 32-bit Wine).
# Arguments go to the Wine runs' ctest (-R sweep); a run that selects no
# test fails.
#
# Every Wine test runs in a prefix of its own cloned from its build's
# template (scripts/wine-test.sh), so ctest runs TEST_JOBS of them at once
# (all cores on CI, 4 otherwise), and the i686 run goes beside the x86_64
# one. The wall time of each phase is printed at the end.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ARGS=("$@")
EXIT_STEP=()
LOGS=$(mktemp -d)
finish() {
  local status=$?
  set +e
  print_phases
  # What a killed test left behind: its prefix and its server.
  remove_clones "$BUILD"
  remove_clones "$I686_BUILD"
  run_exit_cleanup
  rm -rf "$LOGS" "$PHASE_FILE"
  exit $status
}
trap finish EXIT

# Runs named steps at the same time, each with its output in a log, and
# waits for all of them; prints the log of each (a failed one's in full, a
# passed one's when asked) and fails when any failed.
together() {  # "name:function [word...]" ...
  local job name pids=() names=() status=0 i
  for job in "$@"; do
    name=${job%%:*}
    # shellcheck disable=SC2086
    phase "$name" ${job#*:} >"$LOGS/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      if [ -n "${SHOW_LOGS:-}" ]; then say "${names[$i]}:"; cat "$LOGS/${names[$i]}.log"; fi
    else
      status=1
      say "${names[$i]} failed:"
      cat "$LOGS/${names[$i]}.log" >&2
    fi
  done
  return $status
}

packages() { ensure_packages $PACKAGES clang-tidy; ensure_locale; }
native() {
  build_native
  say "running the native tests"
  ctest --test-dir "$NATIVE_BUILD" --output-on-failure --no-tests=error -j"$TEST_JOBS"
}
# The bases of the two templates (wineboot, settings) are made while the
# builds run; the stand-in is registered in them once built.
template_base() {  # build folder, win64|win32
  (export WINEPREFIX=$1/wine-template WINEARCH=$2
   [ -f "$WINEPREFIX/.xl-template" ] || { rm -rf "$WINEPREFIX"; ensure_prefix; touch "$WINEPREFIX/.xl-template"; }
   wineserver -w)
}
build_x86_64() { build_cross; }
build_clang() { build_cross "$CLANG_BUILD" clang-mingw-w64.cmake; }
# i686: everything, the end-to-end and stand-in tests included (a COM
# method or callback without its calling convention fails to build or
# crashes only here).
build_i686() { build_cross "$I686_BUILD" mingw-w64-i686.cmake; }
# clang-tidy over the product, on the clang build: any finding, and any
# failure of clang-tidy itself, fails the run.
tidy() { "$ROOT/scripts/tidy.sh"; }

wine_tests_x86_64() {
  make_template "$BUILD" win64
  say "running the tests under Wine, $TEST_JOBS at a time"
  ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j"$TEST_JOBS" ${ARGS[@]+"${ARGS[@]}"}
}
# The i686 build's tests under 32-bit Wine, with its own stand-in
# registered in its own template: all of them but the fault sweep, which
# the x86_64 run makes call for call. A filter given for the whole run may
# select nothing here, and says how many it selected; without one, the
# tests must be there.
wine_tests_i686() {
  make_template "$I686_BUILD" win32
  if [ ${#ARGS[@]} -gt 0 ]; then
    say "i686: the filter selects $(ctest --test-dir "$I686_BUILD" -N -E '^sweep\.' "${ARGS[@]}" |
      sed -n 's/^Total Tests: //p') tests (of all but the sweep)"
  fi
  say "running the i686 build's tests under 32-bit Wine (all but the sweep), $TEST_JOBS at a time"
  ctest --test-dir "$I686_BUILD" --output-on-failure -E '^sweep\.' -j"$TEST_JOBS" \
    --no-tests="$([ ${#ARGS[@]} -gt 0 ] && echo ignore || echo error)" ${ARGS[@]+"${ARGS[@]}"}
}

phase packages packages
ensure_display
SHOW_LOGS=1 together "native build and tests:native" \
  "template x86_64:template_base $BUILD win64" "template i686:template_base $I686_BUILD win32"
together "build x86_64:build_x86_64" "build i686:build_i686" "build clang:build_clang"
# The two Wine runs and clang-tidy at the same time; every log in full.
SHOW_LOGS=1 together "tidy:tidy" "Wine tests x86_64:wine_tests_x86_64" "Wine tests i686:wine_tests_i686"
