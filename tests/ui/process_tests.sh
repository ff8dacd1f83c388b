#!/usr/bin/env bash
# What happens around a repair when processes end or run side by side: KvxRepair killed while
# a repair runs, and repairs in two processes at once.
# Usage: process_tests.sh KvxRepair.exe window_probe.exe sqlite3.exe repair_driver.exe
set -u
program=$1
probe=$2
shell=$3
driver=$4
title="Korvanel Collection File Repair"

work=$(mktemp -d /tmp/kvx-process-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/lib.sh"
kvx_temp=$(wine_temp_directory)


big="$work/Big Collection.kvx"
make_big_collection "$big" 100
fixed="$work/Big Collection_fixed.kvx"

# Kills the running KvxRepair once the condition holds, then checks what stays.
kill_during() {  # name condition-command
  local name=$1 condition=$2
  echo "# KvxRepair killed $name"
  printf 'an earlier repair' > "$fixed"
  local folders_before
  folders_before=$(run_folders)
  open_collection "$(winpath "$big")"
  keys Return
  local waited=0
  until eval "$condition" || [ $waited -ge 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  check "the repair reached the point to kill it ($name)" "yes" "$(eval "$condition" && echo yes)"
  kill -9 "$pid"
  wait "$pid" 2>/dev/null
  sleep 5
  check "no shell runs 5 s after the kill ($name)" "0" "$(repair_shells)"
  check "the earlier result is unchanged ($name)" "an earlier repair" "$(cat "$fixed")"
  local left
  left=$(comm -13 <(echo "$folders_before") <(run_folders) | grep -c .)
  check "the killed repair's run folder is still there, for the next start ($name)" "1" "$left"

  start_program
  check "the next start removes the run folder ($name)" "$folders_before" "$(run_folders)"
  check "and the unfinished result beside the collection ($name)" \
    "$(printf '%s\n' "Big Collection.kvx" "Big Collection_fixed.kvx")" "$(ls "$work")"
  keys Escape
  exit_code >/dev/null
}

kill_during "during the export" "pgrep -f 'KvxRepair-[0-9a-f]{32}.sqlite3\.exe.*\.dump' >/dev/null"
kill_during "late in the rebuild" \
  "[ \"\$(find \"$work\" -name '*_fixing-*.tmp' -size +60M | wc -l)\" -gt 0 ]"

echo "# two repairs at once"
first="$work/First.kvx"
second="$work/Second.kvx"
make_big_collection "$first" 20
make_big_collection "$second" 10
rm -f "$fixed"
records_first=$(count_rows "$first" KORVANEL_RECORDS)
records_second=$(count_rows "$second" KORVANEL_RECORDS)
wine "$driver" "$(winpath "$first")" > "$work/first.out" 2>&1 &
driver_first=$!
wine "$driver" "$(winpath "$second")" > "$work/second.out" 2>&1 &
driver_second=$!
wine "$driver" "$(winpath "$first")" > "$work/again.out" 2>&1 &
driver_again=$!
wait $driver_first $driver_second $driver_again
for run in first second again; do
  check "the $run repair shows its result box" "[Result]" "$(head -c 8 "$work/$run.out")"
done
check "the first collection's result holds every record" "$records_first" \
  "$(count_rows "$work/First_fixed.kvx" KORVANEL_RECORDS)"
check "the second collection's result holds every record" "$records_second" \
  "$(count_rows "$work/Second_fixed.kvx" KORVANEL_RECORDS)"
check "nothing but the results was written beside the collections" \
  "$(printf '%s\n' "Big Collection.kvx" First.kvx First_fixed.kvx Second.kvx Second_fixed.kvx \
       again.out first.out second.out)" "$(ls "$work")"
check "no run folder is left" "" "$(comm -13 <(echo "") <(run_folders) | grep .)"

finish
