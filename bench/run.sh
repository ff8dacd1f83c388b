#!/usr/bin/env bash
# Benchmarks the repair on synthetic collections of about 100 and 300 MB, all with the same
# 64-bit shell under the same Wine, measured in the same run:
#   bare:   the shell by hand, .dump into a file, then .read of that file into a new database;
#   shells: the two shells alone, the export piped straight into the rebuild (no copy of the
#           collection, no relay, no checks): what a repair with these shells takes at best.
# Each is run twice, alternating, and the faster run counts (the machine is noisy). Prints wall
# times, the repair's ratio to each and the repair's peak resident memory (the Wine process's
# VmHWM from /proc), one line per size.
# Usage: bash bench/run.sh [SIZE_MB ...]   (default: 100 300)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 300)
bin=build/win64/bench
shell=build/win64/tool/sqlite3.exe
work=build/bench
mkdir -p "$work"

wine_session_start
trap wine_session_stop EXIT

winpath() { echo "Z:$(realpath "$1" | sed 's#/#\\#g')"; }
now() { date +%s.%N; }
faster() { echo "if ($1 < $2) $1 else $2" | bc -l; }

# Runs a command, printing its wall time and the peak VmHWM of the Wine process that runs the
# named program.
peak_of() {  # program-name command...
  # VmHWM only grows, so a slow sample suffices; sampling fast would steal a core from the run.
  local name=$1; shift
  local start peak=0 pid key value unit
  start=$(now)
  "$@" >/dev/null &
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    for pid in $(pgrep -f "$name" || true); do
      while read -r key value unit; do
        [ "$key" = "VmHWM:" ] && [ "$value" -gt "$peak" ] && peak=$value
      done 2>/dev/null < "/proc/$pid/status" || true
    done
    sleep 0.5
  done
  wait "$runner"
  echo "$(echo "$(now) - $start" | bc) $((peak / 1024))"
}

clean() { rm -f "$work"/*_fixed.kvx "$work"/bare-*.kvx "$work"/shells-*.kvx "$work"/*.sql; }

printf '%-8s %10s %10s %10s %12s %14s %10s\n' size_MB repair_s bare_s shells_s repair/bare \
  repair/shells peak_MiB
for size in "${sizes[@]}"; do
  collection="$work/collection-$size.kvx"
  bash scripts/make-collection.sh "$shell" "$collection" "$size"
  repair_s=1000000; bare_s=1000000; shells_s=1000000; peak_mib=0
  for round in 1 2; do
    clean
    read -r seconds peak < <(peak_of repair_driver.exe wine "$bin/repair_driver.exe" "$(winpath "$collection")")
    repair_s=$(faster "$repair_s" "$seconds")
    [ "$peak" -gt "$peak_mib" ] && peak_mib=$peak

    start=$(now)
    wine "$shell" "$collection" .dump > "$work/bare.sql"
    wine "$shell" "$work/bare-$size.kvx" ".read '$work/bare.sql'" >/dev/null
    bare_s=$(faster "$bare_s" "$(echo "$(now) - $start" | bc)")

    start=$(now)
    wine "$bin/shells_floor.exe" "$(winpath "$shell")" "$(winpath "$collection")" \
      "$(winpath "$work")\\shells-$size.kvx"
    shells_s=$(faster "$shells_s" "$(echo "$(now) - $start" | bc)")
  done
  printf '%-8s %10.1f %10.1f %10.1f %12.2f %14.2f %10s\n' "$size" "$repair_s" "$bare_s" \
    "$shells_s" "$(echo "$repair_s / $bare_s" | bc -l)" "$(echo "$repair_s / $shells_s" | bc -l)" \
    "$peak_mib"
  clean
done
