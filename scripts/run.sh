#!/usr/bin/env bash
# Builds the tool and runs it under Wine. With a display, the tool is there
# for a person to use until its window closes. Without one, a private Xvfb is
# started, the tool's window is photographed into $BUILD/shots/ and the run
# ends by itself.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ensure_packages
ensure_locale
build_cross
HAD_DISPLAY=
[ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 && HAD_DISPLAY=1
on_exit_cleanup
ensure_display
ensure_prefix
start_wine
register_standin

TOOL="$BUILD/app/xlchart.exe"
# The sample workbook lies next to the exe, where the open dialog starts.
cp "$ROOT/samples/sample.xls" "$BUILD/app/sample.xls"
if [ -n "$HAD_DISPLAY" ]; then
  say "starting $TOOL on $DISPLAY; pick sample.xls in its open dialog"
  wine "$TOOL"
  exit 0
fi

# No display: walk through the four buttons on the sample and photograph it.
SHOTS="$BUILD/shots"
rm -rf "$SHOTS"; mkdir -p "$SHOTS"
say "walking through the four buttons on the private display $DISPLAY"
wine "$BUILD/tools/walk.exe" "$(winpath "$BUILD/app/sample.xls")" "$(winpath "$SHOTS")" </dev/null
for bmp in "$SHOTS"/*.bmp; do
  convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
done
say "screenshots in $SHOTS:"
ls -1 "$SHOTS" >&2
