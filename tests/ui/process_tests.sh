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
make_long_collection "$big" 100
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
  local waited=0 reached=no
  until [ $waited -ge 3000 ]; do
    if eval "$condition"; then
      reached=yes
      break
    fi
    sleep 0.02
    waited=$((waited + 1))
  done
  kill -9 "$pid"
  check "the repair reached the point to kill it ($name)" "yes" "$reached"
  wait "$pid" 2>/dev/null
  sleep 5
  check "no shell runs 5 s after the kill ($name)" "0" "$(repair_shells)"
  check "the earlier result is unchanged ($name)" "an earlier repair" "$(cat "$fixed")"
  local left
  left=$(comm -13 <(echo "$folders_before") <(run_folders) | grep -c .)
  check "the killed repair's run folder is still there, for the next start ($name)" "1" "$left"

  start_program
  # The sweep runs beside the window; under heavy load it may take a while to get its turn.
  for _ in $(seq 600); do [ "$(run_folders)" = "$folders_before" ] && break; sleep 0.1; done
  check "the next start removes the run folder ($name)" "$folders_before" "$(run_folders)"
  check "and the unfinished result beside the collection ($name)" \
    "$(printf '%s\n' "Big Collection.kvx" "Big Collection_fixed.kvx")" "$(ls "$work")"
  keys Escape
  exit_code >/dev/null
}

# The moment a shell is created: a child that joined its job only after its creation would stay
# behind when the kill falls between the two.
for attempt in 1 2 3; do
  kill_during "as a shell starts (try $attempt)" "[ -n \"\$(repair_shell_pids)\" ]"
done
kill_during "during the export" "pgrep -f 'KvxRepair-[0-9a-f]{32}.sqlite3\.exe.*\.dump' >/dev/null"
kill_during "late in the rebuild" \
  "[ \"\$(find \"$work\" -name '*_fixing-*.tmp' -size +60M | wc -l)\" -gt 0 ]"

echo "# links named like run folders"
# Anyone who can write into the temporary folder can put a link there under a run folder's
# name; a start must remove at most the link, never what it points at.
victim="$work/precious"
mkdir -p "$victim/photos"
printf 'keep me' > "$victim/letter.txt"
printf 'keep me too' > "$victim/photos/cat.jpg"
outer_link="$kvx_temp/KvxRepair-$(printf 'c%.0s' $(seq 32))"
abandoned="$kvx_temp/KvxRepair-$(printf 'd%.0s' $(seq 32))"
mkdir -p "$abandoned/below"
printf 'a tool' > "$abandoned/sqlite3.exe"
printf 'SELECT 1;' > "$abandoned/below/input-1.sql"
ln -sfn "$victim" "$outer_link"
ln -sfn "$victim" "$abandoned/inner"
ln -sfn "$victim/letter.txt" "$abandoned/file-link"
start_program
# The sweep runs beside the window; give it a moment.
for _ in $(seq 50); do [ -e "$abandoned/sqlite3.exe" ] || break; sleep 0.1; done
keys Escape
exit_code >/dev/null
check "the files a link pointed at are all still there" "keep me|keep me too" \
  "$(cat "$victim/letter.txt")|$(cat "$victim/photos/cat.jpg")"
check "of the abandoned run folder nothing but links may stay" "0" \
  "$(find "$abandoned" -mindepth 1 ! -type l 2>/dev/null | wc -l)"
# rm removes links as links.
rm -rf "$outer_link" "$abandoned" "$victim"

echo "# thousands of abandoned run folders"
seconds_to_window() {
  local started
  started=$(date +%s.%N)
  start_program
  awk -v now="$(date +%s.%N)" -v started="$started" 'BEGIN { printf "%.2f", now - started }'
}
quiet_start=$(seconds_to_window)
keys Escape
exit_code >/dev/null
for i in $(seq 5000); do
  folder="$kvx_temp/KvxRepair-$(printf '%032x' "$i")"
  mkdir -p "$folder" && printf 'x' > "$folder/sqlite3.exe"
done
crowded_start=$(seconds_to_window)
echo "  window after ${quiet_start}s without them, ${crowded_start}s with 5,000"
check "the window shows about as fast with 5,000 abandoned folders" "yes" \
  "$(awk -v crowded="$crowded_start" -v quiet="$quiet_start" \
       'BEGIN { print (crowded <= 2 * quiet + 1) ? "yes" : "no" }')"
for _ in $(seq 300); do [ -z "$(run_folders)" ] && break; sleep 0.1; done
check "and they are gone a little later" "0" "$(run_folders | grep -c .)"
keys Escape
exit_code >/dev/null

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
