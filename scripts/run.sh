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
ensure_display
ensure_prefix
trap 'stop_wine; [ -n "${XVFB_PID:-}" ] && kill $XVFB_PID 2>/dev/null; true' EXIT
start_wine
[ -f "$BUILD/standin/xlstandin.exe" ] && register_standin

TOOL="$BUILD/app/xlchart.exe"
if [ -n "$HAD_DISPLAY" ]; then
  say "starting $TOOL on $DISPLAY"
  wine "$TOOL"
  exit 0
fi

SHOTS="$BUILD/shots"
mkdir -p "$SHOTS"
say "starting $TOOL on the private display $DISPLAY"
wine "$TOOL" </dev/null >/dev/null 2>&1 &
# The window is up once an X window named Form1 exists; give it a moment
# more to paint its buttons.
for i in $(seq 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Form1"' && break
  sleep 0.1
done
xwininfo -root -tree 2>/dev/null | grep -q '"Form1"' || { echo "the window Form1 did not appear" >&2; exit 1; }
sleep 1
import -window root "$SHOTS/window.png"
say "screenshot: $SHOTS/window.png"
stop_wine
