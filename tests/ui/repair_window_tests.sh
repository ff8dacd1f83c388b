#!/usr/bin/env bash
# A long repair through the window, as a person watches and stops it: the progress dialog, the
# window staying alive, Cancel in its three forms, closing the main window meanwhile, and a
# second Repair press. Usage: repair_window_tests.sh KvxRepair.exe window_probe.exe sqlite3.exe
set -u
program=$1
probe=$2
shell=$3
title="Korvanel Collection File Repair"

work=$(mktemp -d /tmp/kvx-repair-window-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/lib.sh"
kvx_temp=$(wine_temp_directory)


big="$work/Big Collection.kvx"
make_long_collection "$big" 100
fixed="$work/Big Collection_fixed.kvx"
records=$(count_rows "$big" KORVANEL_RECORDS)
categories=$(count_rows "$big" KORVANEL_CATEGORIES)
attachments=$(count_rows "$big" KORVANEL_ATTACHMENTS)
big_bytes=$(sha256sum "$big" | cut -d' ' -f1)

start_repair() {
  open_collection "$(winpath "$big")"
  keys Return
}

wait_progress() {
  for _ in $(seq 1 100); do
    [ "$(probe progress)" != none ] && return
    sleep 0.2
  done
}

echo "# the window stays alive and shows the repair"
start_repair
probe watch 180 > "$work/watch.txt"
samples=$(grep -c . "$work/watch.txt")
check "the repair was watched at least five times" "yes" "$([ "$samples" -ge 5 ] && echo yes)"
check "the main dialog answered within 500 ms at every try" "0" "$(grep -vc '^yes|' "$work/watch.txt")"
check "the progress dialog showed and named the file" "yes" \
  "$(grep -q '^yes|Big Collection.kvx|' "$work/watch.txt" && echo yes)"
check "it named the rebuild as a step" "yes" \
  "$(grep -q '|Reading and rebuilding the collection...|' "$work/watch.txt" && echo yes)"
rises=$(grep '^yes|Big' "$work/watch.txt" | cut -d'|' -f4 |
  awk 'NR > 1 && $1 > last { rises++ } { last = $1 } END { print rises + 0 }')
check "its bar rose at least twice" "yes" "$([ "$rises" -ge 2 ] && echo yes)"
check "its bar never went back" "0" "$(grep '^yes|Big' "$work/watch.txt" | cut -d'|' -f4 |
  awk 'NR > 1 && $1 < last { falls++ } { last = $1 } END { print falls + 0 }')"
check "its elapsed time went on" "yes" \
  "$([ "$(grep '^yes|Big' "$work/watch.txt" | cut -d'|' -f5 | sort -u | wc -l)" -ge 3 ] && echo yes)"
check "the result box has today's text" "Result|The collection file has been reconstructed, and saved as:
$(winpath "$fixed")

Recovered: $records records, $categories categories, $attachments attachments." \
  "$(wait_box | tr -d '\r')"
keys Return
check "the progress dialog is gone afterwards" "none" "$(probe progress)"
check "the path is still in its field" "$(winpath "$big")" "$(probe path)"
check "the focus is back on the path field" "1000" "$(probe focus)"
keys Tab Tab  # over Browse to Repair: both usable again
check "Repair can have the focus again" "1" "$(probe focus)"
keys Escape
exit_code >/dev/null

printf 'an earlier repair' > "$fixed"
before=$(run_folders)
expect_nothing_changed() {  # how
  sleep 1
  check "no shell runs after $1" "0" "$(repair_shells)"
  check "nothing new in the temporary directory after $1" "$before" "$(run_folders)"
  check "nothing new beside the collection after $1" \
    "$(printf '%s\n' "Big Collection.kvx" "Big Collection_fixed.kvx")" "$(ls "$work" | grep -v watch.txt)"
  check "the earlier result is unchanged after $1" "an earlier repair" "$(cat "$fixed")"
  check "the collection is unchanged after $1" "$big_bytes" "$(sha256sum "$big" | cut -d' ' -f1)"
}

for how in "Return" "Escape"; do
  echo "# cancel with $how on the progress dialog"
  start_repair
  wait_progress
  sleep 1
  keys "$how"  # Cancel has the focus
  check "$how cancels the repair" "Result|The repair was cancelled. Nothing was changed." \
    "$(wait_box | tr -d '\r')"
  keys Return
  check "the dialog is usable after the cancel" "yes" "$(probe exists)"
  keys Escape
  exit_code >/dev/null
  expect_nothing_changed "a cancel with $how"
done

for how in "Escape" "alt+F4"; do
  echo "# $how on the main window while a repair runs"
  start_repair
  wait_progress
  sleep 1
  xdotool windowactivate --sync "$window" 2>/dev/null
  sleep 0.3
  keys "$how"
  check "$how on the main window cancels and ends the program with code 2" "2" "$(exit_code)"
  expect_nothing_changed "$how on the main window"
done

echo "# the progress dialog waits half a second, and the buttons wait for the repair"
open_collection "$(winpath "$big")"
check "Repair and Browse can be pressed before a repair" "yes|yes" "$(probe enabled)"
shown_after=$(probe time-to-progress)
echo "  progress dialog after ${shown_after} ms"
check "the progress dialog shows only after about half a second" "yes" \
  "$([ "$shown_after" != none ] && [ "$shown_after" -ge 400 ] && echo yes || echo no)"
check "Repair and Browse are disabled while the repair runs" "no|no" "$(probe enabled)"
progress_window=$(wait_window "Repairing the Collection File")
xdotool windowactivate --sync "$progress_window" 2>/dev/null
keys Escape
check "Escape on the progress dialog cancels" "Result|The repair was cancelled. Nothing was changed." \
  "$(wait_box)"
keys Return
sleep 0.5
check "Repair and Browse can be pressed again after the repair" "yes|yes" "$(probe enabled)"
keys Escape
exit_code >/dev/null

echo "# a second Repair press during a repair"
rm -f "$fixed"
# Every repair makes a run folder of its own: the folders seen tell how many repairs ran.
(while true; do run_folders; sleep 0.2; done) > "$work/folders.txt" 2>/dev/null &
recorder=$!
start_repair
wait_progress
probe post-repair
xdotool windowactivate --sync "$window" 2>/dev/null
keys Return  # on the main window, whose Repair button is disabled now
check "exactly one result box" "Result" "$(wait_box | head -1 | cut -d'|' -f1)"
keys Return
sleep 3
check "no second repair follows" "none|none|0" "$(probe box)|$(probe progress)|$(repair_shells)"
kill "$recorder"
check "one repair ran" "1" \
  "$(sort -u "$work/folders.txt" | grep -vxF -f <(echo "$before") | grep -c .)"
rm -f "$work/folders.txt"
check "one result beside the collection" \
  "$(printf '%s\n' "Big Collection.kvx" "Big Collection_fixed.kvx")" "$(ls "$work" | grep -v watch.txt)"
keys Escape
exit_code >/dev/null

finish
