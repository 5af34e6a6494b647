#!/usr/bin/env bash
# The Windows user's download: clean gcc builds of the tool, x86_64 and
# i686 side by side, each packed by its build's `release` target into
# xlchart-<version>-win64.zip / -win32.zip (the exe and README.txt), and the
# fidelity probe's archive xlchart-<version>-probe-win64.zip from the x86_64
# build's `release_probe` target (the probe and its README.txt), with
# SHA256SUMS beside them.
#   scripts/release.sh [output folder]          (default build-release/)
#   scripts/release.sh --check [output folder]
# --check makes a second clean release in <output>/check (other build
# folders, later), fails on any byte that differs, naming the file, runs
# scripts/pe-check.sh on the three archived exes and starts and closes the
# archived 64-bit tool under Wine with the stand-in registered.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
# Every object compiled: a release is never made of cached ones, and the
# check's second build proves the compiler itself gives the same bytes.
export CCACHE_DISABLE=1

CHECK=
if [ "${1:-}" = --check ]; then CHECK=1; shift; fi
OUT=${1:-$ROOT/build-release}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

# One release into a folder: its build folders win64/ and win32/ made
# afresh, the archives and SHA256SUMS at its top.
release_into() {  # folder
  local out=$1 platform toolchain targets failed=0
  rm -rf "$out/win64" "$out/win32" "$out/SHA256SUMS" "$out"/xlchart-*.zip
  mkdir -p "$out"
  say "building the release in $out (x86_64 and i686 side by side)"
  for platform in win64 win32; do
    if [ $platform = win64 ]; then
      toolchain=mingw-w64.cmake targets=(release release_probe)
    else
      toolchain=mingw-w64-i686.cmake targets=(release)
    fi
    build_cross "$out/$platform" "$toolchain" --target "${targets[@]}" >"$out/$platform.log" 2>&1 &
  done
  for platform in win64 win32; do
    wait -n || failed=1
  done
  if [ $failed = 1 ]; then
    cat "$out/win64.log" "$out/win32.log" >&2
    echo "release: a build failed (logs above)" >&2
    return 1
  fi
  cp "$out"/win64/package/xlchart-*.zip "$out"/win32/package/xlchart-*.zip "$out/"
  (cd "$out" && sha256sum xlchart-*.zip >SHA256SUMS)
}

# Every file of the two releases, the exes and the archives: the same bytes.
compare_releases() {  # first second
  local first=$1 second=$2 file differs=0
  for file in SHA256SUMS $(cd "$first" && ls xlchart-*.zip) win64/app/xlchart.exe win32/app/xlchart.exe \
              win64/tools/probe_app/xlchart-probe.exe; do
    if cmp -s "$first/$file" "$second/$file"; then
      say "identical in both builds: $file ($(stat -c %s "$first/$file") bytes)"
    else
      echo "release check: $file differs between $first and $second:" >&2
      cmp -l "$first/$file" "$second/$file" 2>&1 | head -5 >&2 || true
      differs=1
    fi
  done
  return $differs
}

START=$SECONDS
if [ -n "$CHECK" ]; then ensure_packages; fi
ensure_packages cmake make ninja-build googletest mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools zip
release_into "$OUT"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$OUT/win64/CMakeCache.txt")
say "release $VERSION in $OUT ($((SECONDS - START)) s):"
(cd "$OUT" && ls -l xlchart-*.zip && cat SHA256SUMS) >&2
[ -n "$CHECK" ] || exit 0

release_into "$OUT/check"
compare_releases "$OUT" "$OUT/check"
say "two clean releases identical ($((SECONDS - START)) s)"

# The archives as a user unpacks them.
RUN="$OUT/unpacked"
rm -rf "$RUN"
for platform in win64 win32 probe-win64; do
  mkdir -p "$RUN/$platform"
  (cd "$RUN/$platform" && cmake -E tar xf "$OUT/xlchart-$VERSION-$platform.zip")
done
"$ROOT/scripts/pe-check.sh" --version "$VERSION" "$RUN/win64/xlchart.exe" "$RUN/win32/xlchart.exe" \
  "$RUN/probe-win64/xlchart-probe.exe"
say "PE checks passed ($((SECONDS - START)) s)"

# The archived 64-bit exe started and closed under Wine, beside an
# application running as the user's, which its shutdown quits: the stand-in
# is registered, and the driver and the stand-in come from the x86_64 test
# build.
say "starting and closing the archived 64-bit exe under Wine"
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake --build "$BUILD" -j"$JOBS" --target start_close xlstandin >/dev/null
else
  build_cross "$BUILD" mingw-w64.cmake --target start_close xlstandin >/dev/null
fi
on_exit_cleanup
# The clean-up's steps run with errexit off: a Wine server that has ended
# by itself already must not turn a passed check into a failure.
trap 'run_exit_cleanup || true' EXIT
ensure_display
# The prefix's settings are written faster through a running server.
if [ -f "$WINEPREFIX/system.reg" ]; then start_wine; ensure_prefix; else ensure_prefix; start_wine; fi
register_standin "$BUILD"
wine "$BUILD/tools/start_close.exe" "$(winpath "$RUN/win64/xlchart.exe")" </dev/null
say "release check passed: two clean builds identical, PE checks and the start under Wine passed ($((SECONDS - START)) s)"
