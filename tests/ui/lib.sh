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

# Starts the program, picks the collection with Browse and leaves the focus on the path field,
# where Enter starts a repair.
open_collection() {  # Windows path
  start_program
  choose_file "$1"
  keys shift+Tab
}

# The platform's temporary directory of the programs under test, as a Linux path.
wine_temp_directory() {
  winepath -u "$(wine cmd.exe /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null
}

# The run folders of repairs in the temporary directory (kvx_temp, which a script sets once
# from wine_temp_directory), and the shells started from one: no other program's path holds a
# run folder's name.
run_folders() {
  find "$kvx_temp" -maxdepth 1 -name 'KvxRepair-*' -printf '%f\n' 2>/dev/null | sort
}
# Only shells of this session's Wine prefix count: another session on the machine may be running
# repairs of its own, under the same Windows paths.
repair_shell_pids() {
  local pid
  for pid in $(pgrep -f 'KvxRepair-[0-9a-f]{32}.sqlite3\.exe'); do
    # A shell may end between pgrep and the read.
    if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}
repair_shells() { repair_shell_pids | wc -l; }

# A collection of about SIZE MB, as the benchmark makes them.
make_big_collection() {  # file size_mb [encoding]
  bash "$(dirname "${BASH_SOURCE[0]}")/../../scripts/make-collection.sh" "$shell" "$1" "$2" "${3:-}"
}
# One whose repair lasts long enough to watch and stop: its UTF-16 text keeps it off the fast
# route from its pages, which rebuilds a healthy collection of this size in a second or two.
make_long_collection() {  # file size_mb
  make_big_collection "$1" "$2" UTF-16le
}

# What the shell says on standard error goes to the log, so that a count that comes back empty
# tells why.
count_rows() {  # file table
  wine "$shell" "$1" "SELECT count(*) FROM $2" 2> >(sed 's/^/  (shell) /' >&2) | tr -d '\r'
}
