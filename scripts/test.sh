#!/usr/bin/env bash
# Builds everything and runs every test: natively, then under Wine through
# ctest; clang-tidy over the product, shellcheck over the scripts. Three
# Windows builds, all warnings of the project's own targets as errors: gcc
# x86_64 (every Wine test runs on it), clang x86_64 (built only, and
# clang-tidy on it) and gcc i686 (every Wine test but the fault sweep runs on
# it under 32-bit Wine).
# Arguments go to the Wine runs' ctest (-R sweep); a run that selects no
# test fails.
#
# Every Wine test runs in a prefix of its own cloned from its build's
# template (scripts/wine-test.sh), so ctest runs TEST_JOBS of them at once
# (the cores on CI, 4 otherwise), and the i686 run goes beside the x86_64
# one (I686_TEST_JOBS, by default the same). The wall time of each phase is
# printed at the end.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ARGS=("$@")
EXIT_STEP=()
PHASE_FILE=$(mktemp)
LOGS=$(mktemp -d)
finish() {
  local status=$?
  set +e
  print_phases
  # What a killed test left behind: its prefix and its server.
  remove_clones "$BUILD"
  remove_clones "$I686_BUILD"
  run_exit_cleanup
  rm -rf "$LOGS" "$PHASE_FILE" "${PACKAGES_LOCK:-}" "${WINE_LOCK:-}"
  exit $status
}
trap finish EXIT

# Runs named steps at the same time, each with its output in a log, and
# waits for all of them; prints each log as its step ends (a failed one's in
# full, a passed one's without the build's progress lines, make's or
# Ninja's) and fails when
# any failed.
together() {  # "name:function [word...]" ...
  local job name pids=() names=() status=0 i
  for job in "$@"; do
    name=${job%%:*}
    # shellcheck disable=SC2086
    ${job#*:} >"$LOGS/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      say "${names[$i]}:"
      grep -Ev '^\[ *[0-9]+%\] |^\[[0-9]+/[0-9]+\] ' "$LOGS/${names[$i]}.log" || true
    else
      status=1
      say "${names[$i]} failed:"
      cat "$LOGS/${names[$i]}.log" >&2
    fi
  done
  return $status
}

# What the builds need is installed first; what runs the programs beside
# the builds, in the background, under lib.sh's two locks (wait_for_wine,
# wait_for_packages): on a fresh machine the builds no longer wait for
# Wine's install.
packages_for_builds() {
  # shellcheck disable=SC2086  # the list is words
  ensure_packages $BUILD_PACKAGES
  ensure_packages clang-tidy
}
# Wine and the locale first, for the templates' prefix (wineboot makes it in
# the locale it finds), then the display's packages.
packages_for_wine() {
  # shellcheck disable=SC2086
  ensure_packages $RUN_WINE_PACKAGES
  ensure_locale
}
# shellcheck disable=SC2086
packages_for_display() { ensure_packages $RUN_DISPLAY_PACKAGES; }
# The install holds both locks (their descriptors) and lets the Wine lock go
# between its two steps; it does not wait for its own locks.
install_runs_packages_beside() {
  PACKAGES_LOCK=$(mktemp)
  WINE_LOCK=$(mktemp)
  export PACKAGES_LOCK WINE_LOCK
  local lock wine
  exec {lock}>"$PACKAGES_LOCK" {wine}>"$WINE_LOCK"
  flock -x "$lock"
  flock -x "$wine"
  (
    PACKAGES_LOCK='' WINE_LOCK=''
    phase "packages for Wine" packages_for_wine
    exec {wine}>&-
    phase "packages for the display" packages_for_display
  ) >"$LOGS/packages.log" 2>&1 &
  RUNS_PACKAGES=$!
  exec {lock}>&- {wine}>&-
}
# Each width's build and its Wine tests are the run's longest paths (on a
# fresh machine, with nothing in the compiler cache, the i686 one); what
# runs beside them and ends well before (the native and clang builds, the
# release check's two builds) takes the cores they leave: the command, and
# what it starts, at a lower priority.
beside() { renice -n 10 "$BASHPID" >/dev/null; "$@"; }
native() {
  build_native
  say "running the native tests"
  ctest --test-dir "$NATIVE_BUILD" --output-on-failure --no-tests=error -j"$TEST_JOBS"
}
# A build and the base of its test prefixes' template at the same time (the
# stand-in is registered in it once built, by make_template).
build_and_template() {  # build folder, win64|win32, phase name, toolchain file
  local log status=0
  log=$(mktemp)
  phase "template $3" make_template_base "$1" "$2" >"$log" 2>&1 &
  local template=$!
  phase "build $3" build_cross "$1" "$4" &
  wait $! || status=$?
  wait $template || { cat "$log"; status=1; }
  rm -f "$log"
  return $status
}

# ctest lists the tests of each executable (through the launcher, a second
# or two each) as it starts, one executable after the other. Listed first,
# a folder at a time side by side, ctest then reads what is listed; a
# listing's failure shows in the run itself.
list_tests() {  # build folder
  local file
  while read -r file; do
    ctest --test-dir "${file%/*}" -N >/dev/null 2>&1 &
  done < <(find "$1" -name CTestTestfile.cmake -exec grep -l '_include\.cmake' {} +)
  wait
}

# The tests that passed and were then ended by Wine's own crash in its
# process teardown (wine-test.sh), named, not hidden.
teardown_crashes() {  # build folder
  local file=$1/wine-template.teardown-crashes
  [ -s "$file" ] || return 0
  say "passed, then Wine's process teardown crashed (SIGSEGV), $(wc -l <"$file") of them:"
  cat "$file" >&2
}

wine_tests_x86_64() {
  local status=0
  make_template "$BUILD" win64
  list_tests "$BUILD"
  say "running the tests under Wine, $TEST_JOBS at a time"
  ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j"$TEST_JOBS" ${ARGS[@]+"${ARGS[@]}"} || status=$?
  teardown_crashes "$BUILD"
  return $status
}
# The i686 build's tests under 32-bit Wine, with its own stand-in
# registered in its own template: all of them but the fault sweep, which
# the x86_64 run makes call for call. A filter given for the whole run may
# select nothing here, and says how many it selected; without one, the
# tests must be there.
wine_tests_i686() {
  make_template "$I686_BUILD" win32
  list_tests "$I686_BUILD"
  if [ ${#ARGS[@]} -gt 0 ]; then
    local selected
    selected=$(ctest --test-dir "$I686_BUILD" -N -E '^sweep\.' "${ARGS[@]}" 2>/dev/null | sed -n 's/^Total Tests: //p')
    say "i686: the filter selects ${selected:-no list of} tests (of all but the sweep)"
  fi
  say "running the i686 build's tests under 32-bit Wine (all but the sweep), $I686_TEST_JOBS at a time"
  local status=0
  ctest --test-dir "$I686_BUILD" --output-on-failure -E '^sweep\.' -j"$I686_TEST_JOBS" \
    --no-tests="$([ ${#ARGS[@]} -gt 0 ] && echo ignore || echo error)" ${ARGS[@]+"${ARGS[@]}"} || status=$?
  teardown_crashes "$I686_BUILD"
  return $status
}

# Each width from its build to its tests, as soon as its own build is done;
# the clang build then clang-tidy (a finding, or clang-tidy failing, fails
# the run); the native build and tests.
# The Windows user's download beside the x86_64 tests, once that build is
# there (the check builds its start-and-close driver in it): a second clean
# release of the tool alone compared byte for byte with the first, both
# exes' promises checked, the archived 64-bit exe started and closed under
# Wine.
x86_64() {
  local status=0 release
  build_and_template "$BUILD" win64 x86_64 mingw-w64.cmake
  phase "release check" beside "$ROOT/scripts/release.sh" --check >"$LOGS/release.log" 2>&1 &
  release=$!
  phase "Wine tests x86_64" wine_tests_x86_64 || status=$?
  if wait $release; then
    grep -E '^==> (identical|two clean|PE checks|release)|^[0-9a-f]{64}  |^pe-check' "$LOGS/release.log" >&2 || true
  else
    cat "$LOGS/release.log" >&2
    status=1
  fi
  return $status
}
i686() {
  build_and_template "$I686_BUILD" win32 i686 mingw-w64-i686.cmake
  phase "Wine tests i686" wine_tests_i686
}
clang() {
  phase "build clang" build_cross "$CLANG_BUILD" clang-mingw-w64.cmake
  phase tidy "$ROOT/scripts/tidy.sh"
}
# The scripts read by shellcheck (settings in .shellcheckrc): a finding
# fails the run, as clang-tidy's do.
check_scripts() {
  say "shellcheck over scripts/*.sh"
  (cd "$ROOT" && shellcheck scripts/*.sh) || { echo "shellcheck: findings above" >&2; return 1; }
  echo "shellcheck: no findings"
}
shellcheck_phase() { phase shellcheck check_scripts; }

phase "packages for the builds" packages_for_builds
install_runs_packages_beside
native_phase() { phase "native build and tests" native; }
status=0
together "native:beside native_phase" "shellcheck:shellcheck_phase" "clang x86_64 and tidy:beside clang" "i686:i686" \
  "x86_64:x86_64" || status=$?
wait "$RUNS_PACKAGES" || status=1
say "packages for Wine and the display:"
cat "$LOGS/packages.log" >&2
[ "$status" = 0 ]
