#!/usr/bin/env bash
# Starts the window of the 64-bit build (BUILD=win32 for the 32-bit release) on the current
# (virtual) display, saves a screenshot of the whole screen, and closes the program again.
# Usage: screenshot-window.sh OUTPUT.png
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh
output=${1:-build/screenshot.png}

desktop_session_start

wine "build/${BUILD:-win64}/KvxRepair.exe" >/dev/null 2>&1 &
program=$!
window=$(xdotool search --sync --name "Korvanel Collection File Repair" | head -1)
sleep 1
import -window root "$output"
xdotool windowactivate --sync "$window" key Escape
wait $program || true
echo "The window was opened on a virtual display; its screenshot is in $output"
