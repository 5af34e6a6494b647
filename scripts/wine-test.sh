#!/usr/bin/env bash
# ctest's launcher for every test run under Wine:
#
#     wine-test.sh TEMPLATE COMMAND [ARG...]
#
# Runs COMMAND (usually `wine test.exe --gtest_filter=...`) in a Wine prefix
# of its own, cloned from the prepared TEMPLATE (lib.sh's make_template:
# settings, fonts, the stand-in registered), with a wineserver of its own.
# So no test sees another's running objects, windows, settings
# (HKCU\Software\XlStandIn), journals or temporary files, and ctest can run
# them side by side. Each prefix's programs run in its own virtual desktop,
# on an X server of its own.
# The clone, its server and its folder go when the command ends; the
# command's exit status is this script's.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

template=${1:?usage: wine-test.sh TEMPLATE COMMAND...}
shift
if [ ! -f "$template/.xl-template" ]; then
  echo "wine-test.sh: no prepared Wine prefix in $template (scripts/test.sh makes it)" >&2
  exit 2
fi
# The template's architecture, as wineboot wrote it.
WINEARCH=$(sed -n 's/^#arch=//p' "$template/system.reg")
export WINEARCH

mkdir -p "$template.runs"
run=$(mktemp -d "$template.runs/XXXXXXXX")
export WINEPREFIX=$run/prefix
# The server ended and the clone removed after the test has ended, in the
# background: ctest need not wait for it (the test command removes what is
# left when it ends).
xvfb=
finish() {
  (wineserver -k; wineserver -w; rm -rf "$run"; [ -z "$xvfb" ] || kill "$xvfb") </dev/null >/dev/null 2>&1 &
}
trap finish EXIT
trap 'exit 143' TERM INT

# An X server of its own, on a display number it picks itself: the X
# server's focus, grabs and selections are one for all its clients, so a
# shared one let the window tests of one prefix reach another's.
exec {display}< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 60 number <&"$display" || { echo "wine-test.sh: Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$number

clone_prefix "$template" "$WINEPREFIX" || exit 2
# The server and Wine's services first, with their output elsewhere: the
# services outlive the first program and would hold ctest's pipe open.
# The server lingers a few seconds after the last program, so that a
# launcher killed by a timeout leaves nothing running for long.
wineserver -p5 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
# ctest gives `wine PROGRAM...`: a program of the build is run by the
# loader of the template's width (lib.sh's wine_loader; a builtin such as
# cscript is left to `wine`, which finds it in the folder of its own width).
if [ "$1" = wine ] && [ -f "${2:-}" ]; then shift; set -- "$(wine_loader)" "$@"; fi
# A test program's own verdict, which gtest writes before the program ends.
verdict=$run/verdict.json
overall() { grep -m1 "\"$1\":" "$verdict" | tr -dc 0-9; }  # the first figure is the whole run's
GTEST_OUTPUT="json:$(winpath "$verdict")"
export GTEST_OUTPUT
# Said here, as a program Wine fails to start ends without a word of its own.
# A failed test's temporary files (the stand-in's journals among them) are
# kept beside the template, for a failure seen once in a loaded run.
keep_temporary_files() {
  local kept=$template.failed/${run##*/}
  mkdir -p "$kept" && cp -a "$WINEPREFIX"/drive_c/users/*/Temp/. "$kept/" 2>/dev/null &&
    echo "wine-test.sh: its temporary files are kept in $kept" >&2
}
"$@" || {
  status=$?
  # Wine's 32-bit process teardown now and then crashes on its own side: a
  # thread being ended takes a second signal and faults in ntdll's
  # NtCurrentTeb, while the main thread waits in NtTerminateProcess (a core
  # of link_test.exe showed it). The Unix process then dies of SIGSEGV
  # after the program's last word. A fault of the program's own code ends
  # it through Wine's exception handling instead, with the exception's
  # code. So a SIGSEGV after gtest's verdict of no failure is the test's
  # pass: said here, and listed by the test command at its end.
  if [ "$status" = 139 ] && [ -f "$verdict" ] && [ "$(overall failures)" = 0 ] &&
     [ "$(overall errors)" = 0 ] && [ "$(overall tests)" -gt 0 ]; then
    echo "wine-test.sh: every test passed, then Wine's process teardown crashed (SIGSEGV); the pass stands" >&2
    echo "${2##*/} ${3:-}" >>"$template.teardown-crashes"
    exit 0
  fi
  echo "wine-test.sh: ${2:-$1} ended with status $status" >&2
  keep_temporary_files
  exit "$status"
}
# A test run (a filter given) that ended without gtest's verdict did not
# pass, though Wine may say so: a test body's runaway recursion ended its
# process with status 0 and not a word more.
for arg in "$@"; do
  [[ $arg == --gtest_filter=* ]] || continue
  if [ ! -f "$verdict" ] || [ "$(overall tests)" = 0 ]; then
    echo "wine-test.sh: ${2:-$1} ended without gtest's verdict" >&2
    keep_temporary_files
    exit 1
  fi
done
