#!/usr/bin/env bash
# Times a repair through the window as a user does it (Browse, Enter on the path field, until
# the result box shows) on a collection of about 150 MB, against the bare shell by hand
# (.dump into a file, then .read) in the same run; twice each, alternating, the faster counts.
# Usage: bash bench/window.sh [SIZE_MB]   (default: 150)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" bash "$0" "$@"
fi
size=${1:-150}
source scripts/wine-session.sh
desktop_session_start

program=build/win64/KvxRepair.exe
probe=build/win64/tests/window_probe.exe
shell=build/win64/tool/sqlite3.exe
title="Korvanel Collection File Repair"
set +e
source tests/ui/lib.sh
work=build/bench
mkdir -p "$work"
collection="$work/collection-$size.kvx"
bash scripts/make-collection.sh "$shell" "$collection" "$size"
now() { date +%s.%N; }

window_s=1000000
bare_s=1000000
for round in 1 2; do
  rm -f "$work"/*_fixed.kvx "$work"/bare.sql "$work"/bare-*.kvx
  open_collection "$(winpath "$(realpath "$collection")")"
  start=$(now)
  xdotool key Return
  # Asking the X server for the box's caption costs nearly nothing; a probe started under Wine
  # every few milliseconds would steal a core from the repair it measures.
  until xdotool search --name '^(Result|Error)$' >/dev/null 2>&1; do sleep 0.05; done
  seconds=$(echo "$(now) - $start" | bc)
  window_s=$(echo "if ($seconds < $window_s) $seconds else $window_s" | bc -l)
  check "the repair through the window ended in the result box" "Result" "$(probe box | head -1 | cut -d'|' -f1)"
  keys Return Escape
  wait "$pid"

  start=$(now)
  wine "$shell" "$collection" .dump > "$work/bare.sql"
  wine "$shell" "$work/bare-$size.kvx" ".read '$work/bare.sql'" >/dev/null
  seconds=$(echo "$(now) - $start" | bc)
  bare_s=$(echo "if ($seconds < $bare_s) $seconds else $bare_s" | bc -l)
done
rm -f "$work"/*_fixed.kvx "$work"/bare.sql "$work"/bare-*.kvx
printf '%-8s %10s %10s %14s\n' size_MB window_s bare_s window/bare
printf '%-8s %10.1f %10.1f %14.2f\n' "$size" "$window_s" "$bare_s" "$(echo "$window_s / $bare_s" | bc -l)"
