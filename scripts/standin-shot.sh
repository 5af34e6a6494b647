#!/usr/bin/env bash
# Screenshot of the stand-in's window of the sample workbook after the
# tool's road: the sample opened, the chart built and restyled with the
# tool's calls.
# Writes docs/standin.png. Uses its own build and prefix unless BUILD and
# WINEPREFIX say otherwise.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ensure_packages
ensure_locale
say "building the stand-in and its demo client"
build_cross "$BUILD" mingw-w64.cmake --target xlstandin standin_demo
work=$(mktemp -d)
on_exit_cleanup rm -rf "$work"
ensure_display
ensure_prefix
start_wine
register_standin
wine reg delete 'HKCU\Software\XlStandIn' /f </dev/null >/dev/null 2>&1 || true

sample=$(winpath "$ROOT/samples/sample.xls")
say "running the demo client on $sample"
wine "$BUILD/tools/standin_demo.exe" "$sample" </dev/null >"$work/demo.txt" 2>"$work/demo.err" ||
  { cat "$work/demo.err" >&2; exit 1; }
read -r _ x y w h < <(grep '^XLMAIN' "$work/demo.txt" | tr -d '\r')
sleep 1   # let the window paint
import -window root "$work/root.png"
mkdir -p "$ROOT/docs"
convert "$work/root.png" -crop "${w}x${h}+${x}+${y}" +repage "$ROOT/docs/standin.png"
wine "$BUILD/tools/standin_demo.exe" --quit </dev/null >/dev/null 2>&1 || true
say "wrote docs/standin.png (${w}x${h})"
