#!/usr/bin/env bash
# Takes the README's picture of a repair under way: a 150 MB collection repaired through the
# window, photographed a few seconds in, cropped to the two dialogs.
# Usage: bash scripts/screenshot-progress.sh OUTPUT.png
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/repair-progress.png}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" bash "$0" "$@"
fi
source scripts/wine-session.sh
desktop_session_start

program=build/win64/KvxRepair.exe
probe=build/win64/tests/window_probe.exe
shell=build/win64/tool/sqlite3.exe
title="Korvanel Collection File Repair"
set +e
source tests/ui/lib.sh
mkdir -p build/bench "$(dirname "$output")"
collection=build/bench/collection-150.kvx
bash scripts/make-collection.sh "$shell" "$collection" 150
rm -f build/bench/*_fixed.kvx

open_collection "$(winpath "$(realpath "$collection")")"
xdotool key Return
until probe progress | grep -q 'Reading and rebuilding'; do sleep 0.2; done
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "$((WIDTH + 24))x$((HEIGHT + 60))+$((X - 12))+$((Y - 48))" "$output"
until xdotool search --name '^(Result|Error)$' >/dev/null 2>&1; do sleep 0.2; done
keys Return Escape
wait "$pid"
rm -f build/bench/*_fixed.kvx
echo "The picture of a repair under way is in $output"
