#!/usr/bin/env bash
# Drives the real program's window as a person would: keys and typing through xdotool on the
# test display, and a small probe program that reads back the path field, the focus and any
# message box. Usage: window_tests.sh PROGRAM.exe window_probe.exe sqlite3.exe
set -u
program=$1
probe=$2
shell=$3
title="Korvanel Collection File Repair"

work=$(mktemp -d /tmp/kvx-window-XXXXXX)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/lib.sh"

make_collection() {
  wine "$shell" "$1" "CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID, STATUS, TAG, UPC, EAN, ISBN, RATING, STATUSTARGET, STATUSBEGINDATE, STATUSENDDATE, TITLE);
CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME);
CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID, TYPE, DATA);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) INSERT INTO KORVANEL_RECORDS (ID, TITLE) SELECT i, 'Title ' || i FROM n;
INSERT INTO KORVANEL_CATEGORIES VALUES (1, 'Books'), (2, 'Music');
INSERT INTO KORVANEL_ATTACHMENTS VALUES (1, 1, 0, x'00FF');" >/dev/null 2>&1
}

echo "# title, focus and tab order"
start_program
check "window has the title" "$title" "$(xdotool getwindowname "$window")"
check "Repair has the focus at start" "1" "$(probe focus)"
keys Tab;  check "Tab goes to Close" "2" "$(probe focus)"
keys Tab;  check "Tab goes to the path field" "1000" "$(probe focus)"
keys Tab;  check "Tab goes to Browse" "1001" "$(probe focus)"
keys shift+Tab shift+Tab shift+Tab; check "Shift+Tab goes back to Repair" "1" "$(probe focus)"

echo "# the path field is read-only; Enter on it starts a repair"
keys Tab Tab
xdotool type --delay 30 'C:\typed.kvx'
check "typing into the path field changes nothing" "" "$(probe path)"
keys Return
check "a repair without a file asks for one" \
  "Error|Please choose the collection file to repair first." "$(wait_box)"
keys Return
check "the dialog stays open after the box" "yes" "$(probe exists)"
keys Escape
check "Escape ends the program with code 2" "2" "$(exit_code)"

echo "# Browse fills the path field with exactly the typed path"
collection="$work/My Collection.kvx"
make_collection "$collection"
for chosen in "$(winpath "$collection")" "$(winpath "$work/does not exist.kvx")" \
              "$(winpath "$work/notes.txt")"; do
  start_program
  choose_file "$chosen"
  check "Browse puts $chosen into the path field" "$chosen" "$(probe path)"
  keys Escape
  check "Escape ends the program with code 2" "2" "$(exit_code)"
done

echo "# Browse then Cancel keeps the field; a real repair through the window"
start_program
choose_file "$(winpath "$collection")"
keys shift+Tab shift+Tab shift+Tab  # back from Browse to Repair
keys Tab Tab Tab Return
dialog=$(wait_window "Open")
keys Escape
check "Cancel keeps the chosen path" "$(winpath "$collection")" "$(probe path)"
xdotool windowactivate --sync "$window" 2>/dev/null
keys shift+Tab  # Browse to the path field
keys Return
fixed="$(winpath "$work/My Collection_fixed.kvx")"
check "Enter on the path field repairs the collection" \
  "Result|The collection file has been reconstructed, and saved as:
$fixed

Recovered: 120 records, 2 categories, 1 attachments." "$(wait_box | tr -d '\r')"
keys Return
check "after OK the dialog is still open" "yes" "$(probe exists)"
check "after OK the path is unchanged" "$(winpath "$collection")" "$(probe path)"
check "the fixed file holds every record" "120" \
  "$(wine "$shell" "$work/My Collection_fixed.kvx" "SELECT count(*) FROM KORVANEL_RECORDS" 2>/dev/null | tr -d '\r')"
keys Tab Tab Tab Return  # from the path field over Browse and Repair to Close
check "the Close button ends the program with code 2" "2" "$(exit_code)"

echo "# the file dialog shows collection files only"
picked="$work/picking"
mkdir -p "$picked"
make_collection "$picked/My Collection.kvx"
echo "some notes" > "$picked/notes.txt"
start_program
keys Tab Tab Tab Return  # from Repair to Browse
dialog=$(wait_window "Open")
xdotool windowactivate --sync "$dialog" 2>/dev/null
xdotool type --delay 20 "$(winpath "$picked")"
keys Return              # into the folder
keys shift+Tab Home      # the list, its first entry
keys Return
check "the first entry of a folder with a .kvx and a .txt file is the collection" \
  "$(winpath "$picked/My Collection.kvx")" "$(probe path)"
keys Escape
check "Escape ends the program with code 2" "2" "$(exit_code)"

echo "# a path of about 200 characters"
deep="$work"
while [ ${#deep} -lt 170 ]; do deep="$deep/a folder with a long name"; done
mkdir -p "$deep"
long="$deep/Collection with a long path.kvx"
make_collection "$long"
check "the path is about 200 characters long" "yes" \
  "$( [ ${#long} -ge 190 ] && [ ${#long} -le 259 ] && echo yes)"
start_program
choose_file "$(winpath "$long")"
keys shift+Tab Return  # Enter on the path field
box=$(wait_box | tr -d '\r')
check "the whole long path is repaired" "Result|The collection file has been reconstructed, and saved as:
$(winpath "${long%.kvx}_fixed.kvx")

Recovered: 120 records, 2 categories, 1 attachments." "$box"
keys Return
keys Escape
check "Escape ends the program with code 2" "2" "$(exit_code)"

echo "# other ways of closing, and command-line arguments"
start_program --repair "C:\\other.kvx" extra
check "arguments change nothing: same window, same focus" "1" "$(probe focus)"
check "arguments do not fill the path field" "" "$(probe path)"
keys alt+F4
check "Alt+F4 ends the program with code 2" "2" "$(exit_code)"

finish
