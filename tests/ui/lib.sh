# Shared by the scripts that drive the real program under Wine: checks, keys through xdotool,
# and the probe program that reads what xdotool cannot. Set before sourcing: program, probe,
# shell (the .exe paths) and title.
passed=0
failed=0

winpath() { echo "Z:${1//\//\\}"; }

check() {  # name expected actual
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
    echo "ok   - $1"
  else
    failed=$((failed + 1))
    printf 'FAIL - %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

probe() { wine "$probe" "$@" 2>/dev/null; }

start_program() {
  wine "$program" "$@" >/dev/null 2>&1 &
  pid=$!
  window=$(timeout 30 xdotool search --sync --name "^$title\$" | head -1)
  xdotool windowactivate --sync "$window" 2>/dev/null
  sleep 0.5
}

keys() { xdotool key --delay 80 "$@"; sleep 0.4; }

# Waits until a window with this title is shown (a file dialog, a message box).
wait_window() {
  timeout 30 xdotool search --sync --name "^$1\$" | head -1
  sleep 0.5
}

wait_box() {
  local box=none
  for _ in $(seq 1 240); do
    box=$(probe box)
    [ "$box" != none ] && break
    sleep 0.5
  done
  echo "$box"
}

exit_code() {
  local code
  wait "$pid"
  code=$?
  echo "$code"
}

choose_file() {  # full Windows path typed into the file-open dialog
  keys Tab Tab Tab Return  # from Repair to Browse
  local dialog
  dialog=$(wait_window "Open")
  xdotool windowactivate --sync "$dialog" 2>/dev/null
  xdotool type --delay 20 "$1"
  keys Return
  sleep 0.5
}

# The platform's temporary directory of the programs under test, as a Linux path.
wine_temp_directory() {
  winepath -u "$(wine cmd.exe /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null
}

# A collection of about SIZE MB: three quarters of it attachments with 40 KB blobs.
make_big_collection() {  # file size_mb
  local attachments=$(($2 * 1024 * 3 / 4 / 40))
  local records=$(($2 * 1024 / 4 * 1024 / 600))
  wine "$shell" "$1" "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, PARENTID INTEGER);
CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT, NOTES TEXT,
 STATUS INTEGER, TAG TEXT, UPC TEXT, EAN TEXT, ISBN TEXT, RATING INTEGER, STATUSTARGET TEXT,
 STATUSBEGINDATE TEXT, STATUSENDDATE TEXT, CATEGORYID INTEGER);
CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID INTEGER, TYPE INTEGER,
 NAME TEXT, DATA BLOB);
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200)
 INSERT INTO KORVANEL_CATEGORIES SELECT i, 'Category ' || i, i/10 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<$records)
 INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'Title ' || i, 'Line one' || char(13,10) ||
 hex(randomblob(200)), i % 3, 'tag' || (i % 5), printf('%012d', i), printf('%013d', i),
 printf('978%010d', i), i % 6, 'target', '2024-01-01', '2024-12-31', 1 + i % 200 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<$attachments)
 INSERT INTO KORVANEL_ATTACHMENTS SELECT i, 1 + i % $records, i % 2, 'cover' || i || '.jpg',
 randomblob(40000) FROM n;
COMMIT;" >/dev/null 2>&1
}

count_rows() {  # file table
  wine "$shell" "$1" "SELECT count(*) FROM $2" 2>/dev/null | tr -d '\r'
}
