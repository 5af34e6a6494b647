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
# them side by side. Each prefix's programs run in its own virtual desktop.
#
# A prefix, its server and Wine's services take one to two seconds to make:
# made ahead, they are not in the test's time. Each launch asks for one
# more prefix to be made in the background (lib.sh's keep_prefix) and takes
# one that is ready, waiting for one if none is (and then asks for two); a prefix
# is taken by one test only, and its keeper ends its server and removes it
# when that test's launcher has ended. The command's exit status is this
# script's.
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
trap 'exit 143' TERM INT

runs=$template.runs
mkdir -p "$runs"
# One offered for the one taken; when none was ready, one more, so that the
# next test finds one.
if run=$(take_prefix "$runs" $$ 0); then
  offer_prefix "$template"
else
  offer_prefix "$template"
  offer_prefix "$template"
  run=$(take_prefix "$runs" $$ 60)
fi
if [ -z "$run" ]; then
  echo "wine-test.sh: no Wine prefix was made ready in $runs within 60 s" >&2
  exit 2
fi
export WINEPREFIX=$run/prefix
# The prefix's virtual desktop (explorer /desktop) went with the last
# program of its making: started again now, before the test. A program that
# finds no desktop starts it and waits up to 10 s for it, so under load a
# test's first window would otherwise race the desktop's start. rundll32
# makes a window, which waits so, and ends; the desktop then stays while
# the test's programs use it.
"$(wine_loader)" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
# ctest gives `wine PROGRAM...`: a program of the build is run by the
# loader of the template's width (a builtin such as cscript is left to
# `wine`, which finds it in the folder of its own width).
if [ "$1" = wine ] && [ -f "${2:-}" ]; then shift; set -- "$(wine_loader)" "$@"; fi
"$@"
