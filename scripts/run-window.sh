#!/usr/bin/env bash
# Opens the window of the 64-bit build under Wine (BUILD=win32 for the 32-bit release). Without
# a display, a virtual one is used and a screenshot of it is saved to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh

program=build/${BUILD:-win64}/KvxRepair.exe
if [ ! -f "$program" ]; then
  echo "Built so far:"
  ls build/win32/tool/sqlite3.exe build/win64/tool/sqlite3.exe
  echo "There is no window program yet ($program)."
  exit 0
fi

if [ -n "${DISPLAY:-}" ]; then
  wine_session_start
  trap wine_session_stop EXIT
  wine "$program"
  exit 0
fi

exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  bash scripts/screenshot-window.sh build/screenshot.png
