#!/usr/bin/env bash
# A collection whose first page is lost, repaired through the window as a person would: the
# question for another collection's definitions, Yes and the file dialog, No, and Cancel on the
# progress dialog while the question is open.
# Usage: model_window_tests.sh KvxRepair.exe window_probe.exe sqlite3.exe
set -u
program=$1
probe=$2
shell=$3
title="Korvanel Collection File Repair"

work=$(mktemp -d /tmp/kvx-model-window-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/lib.sh"
kvx_temp=$(wine_temp_directory)

input="$work/Damaged.kvx"
fixed="$work/Damaged_fixed.kvx"
rescued="$work/Damaged_rescued.kvx"
model="$work/models/Empty.kvx"
mkdir -p "$work/models"
make_big_collection "$input" 3
# The catalogue keeps its indexes on the tables; they vouch for the model's column order.
wine "$shell" "$input" "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);
  CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] ([STATUS],[TAG],UPC,EAN,ISBN,RATING,STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);
  CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);
  CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);
  CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);" >/dev/null 2>&1
records=$(count_rows "$input" KORVANEL_RECORDS)
categories=$(count_rows "$input" KORVANEL_CATEGORIES)
attachments=$(count_rows "$input" KORVANEL_ATTACHMENTS)
# The model: the same catalogue's collection, with nothing in it.
cp "$input" "$model"
wine "$shell" "$model" "DELETE FROM KORVANEL_RECORDS; DELETE FROM KORVANEL_CATEGORIES;
  DELETE FROM KORVANEL_ATTACHMENTS; VACUUM;" >/dev/null 2>&1
model_bytes=$(sha256sum "$model" | cut -d' ' -f1)
# The first page holds the header and every table's definition.
dd if=/dev/zero of="$input" bs=4096 count=1 conv=notrunc status=none
input_bytes=$(sha256sum "$input" | cut -d' ' -f1)
before=$(run_folders)

question="Repair|The table definitions in this collection file are damaged, so some rows cannot be put back in their tables.

If you have another collection file from the same version of Korvanel (a new, empty one will do), the repair can use its definitions. Choose such a file now?"

start_repair() {
  open_collection "$(winpath "$input")"
  keys Return
}

echo "# Yes, and the model chosen in the file dialog"
start_repair
check "the repair asks for another collection" "$question" "$(wait_box | tr -d '\r')"
keys Return  # Yes is the default button
dialog=$(wait_window "Open")
check "Yes opens the file dialog" "yes" "$([ -n "$dialog" ] && echo yes)"
xdotool windowactivate --sync "$dialog" 2>/dev/null
xdotool type --delay 20 "$(winpath "$model")"
keys Return
check "the result box names the model" "Result|The collection file has been reconstructed, and saved as:
$(winpath "$fixed")

Recovered: $records records, $categories categories, $attachments attachments.
The table definitions were taken from:
$(winpath "$model")" "$(wait_box | tr -d '\r')"
keys Return
check "every record is back in its table" "$records" "$(count_rows "$fixed" KORVANEL_RECORDS)"
check "a fixed file and no rescue file" "$(printf '%s\n' Damaged.kvx Damaged_fixed.kvx models)" \
  "$(ls "$work")"
check "the model is only read" "$model_bytes|Empty.kvx" \
  "$(sha256sum "$model" | cut -d' ' -f1)|$(ls "$work/models")"
keys Escape
exit_code >/dev/null
rm -f "$fixed"

echo "# No keeps today's outcome"
start_repair
check "the question comes again for a new repair" "$question" "$(wait_box | tr -d '\r')"
keys Tab Return  # from Yes to No
box=$(wait_box | tr -d '\r')
kept=$(count_rows "$rescued" "lost_and_found WHERE id IS NOT NULL")
entries=$(count_rows "$rescued" "lost_and_found WHERE id IS NULL")
check "No gives the rescue box" "Error|The collection file could not be reconstructed from:
$(winpath "$input")

$kept rows could not be tied to the collection's tables; they were saved in:
$(winpath "$rescued")
The table lost_and_found holds $kept of them.
The table lost_and_found also holds $entries entries of the file's indexes; they repeat values of rows and are no rows themselves." "$box"
keys Return
check "a rescue file and no fixed file" "$(printf '%s\n' Damaged.kvx Damaged_rescued.kvx models)" \
  "$(ls "$work")"
keys Escape
exit_code >/dev/null
rm -f "$rescued"

echo "# a model that cannot serve: its error box, then today's outcome"
start_repair
check "the question" "$question" "$(wait_box | tr -d '\r')"
keys Return
dialog=$(wait_window "Open")
xdotool windowactivate --sync "$dialog" 2>/dev/null
xdotool type --delay 20 "$(winpath "$input")"
keys Return
check "choosing the damaged collection itself is refused in one sentence" \
  "Error|The chosen file is the damaged collection file itself, so its definitions cannot be used." \
  "$(wait_box | tr -d '\r')"
keys Return
check "then the rescue box follows" "Error|The collection file could not be reconstructed from:" \
  "$(wait_box | tr -d '\r' | head -1)"
keys Return
check "a rescue file as without a model" "$(printf '%s\n' Damaged.kvx Damaged_rescued.kvx models)" \
  "$(ls "$work")"
keys Escape
exit_code >/dev/null
rm -f "$rescued"

echo "# Cancel on the progress dialog while the question is open"
start_repair
check "the question is open" "$question" "$(wait_box | tr -d '\r')"
point=$(probe cancel-point)
check "the progress dialog shows beside the question" "yes" "$([ "$point" != none ] && echo yes)"
xdotool mousemove $point click 1
sleep 0.5
check "the question closes and the repair is cancelled" \
  "Result|The repair was cancelled. Nothing was changed." "$(wait_box | tr -d '\r')"
keys Return
sleep 1
check "no shell runs after the cancel" "0" "$(repair_shells)"
# The program's start-up sweep may have removed folders an earlier run left: only new ones count.
check "nothing new in the temporary directory" "" "$(comm -13 <(echo "$before") <(run_folders))"
check "nothing new beside the collection" "$(printf '%s\n' Damaged.kvx models)" "$(ls "$work")"
check "the collection is unchanged" "$input_bytes" "$(sha256sum "$input" | cut -d' ' -f1)"
check "the dialog is usable after the cancel" "yes|yes" "$(probe enabled)"
keys Escape
exit_code >/dev/null

finish
