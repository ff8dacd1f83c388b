# Sourced by the memory test and the benchmark: a collection with one large value, and a repair
# without a window whose SQLite shells' peak memory is read from /proc while it runs.

# A collection of the catalogue's three tables with 3,000 records and twenty attachments, of
# which the seventh holds a blob of the given size; with "damaged", the records' root page (an
# interior page) is zeroed, so the repair recovers: the records through lost_and_found, the
# attachments as their table's rows. The intact file is kept as original.kvx beside it.
make_large_value_collection() {  # shell folder size_mib healthy|damaged
  local shell=$1 folder=$2 size=$3 kind=$4 root
  mkdir -p "$folder"
  rm -f "$folder"/coll*.kvx "$folder"/original.kvx
  wine "$shell" "$folder/coll.kvx" "PRAGMA page_size=8192;
    CREATE TABLE KORVANEL_CATEGORIES (ID INTEGER PRIMARY KEY, NAME TEXT, PARENTID INTEGER);
    CREATE TABLE KORVANEL_RECORDS (ID INTEGER PRIMARY KEY, SUBID INTEGER, TITLE TEXT, NOTES TEXT);
    CREATE TABLE KORVANEL_ATTACHMENTS (ID INTEGER PRIMARY KEY, RECORDID INTEGER, DATA BLOB);
    CREATE INDEX RECORDSINDEX1 ON KORVANEL_RECORDS (SUBID);
    INSERT INTO KORVANEL_CATEGORIES VALUES (1, 'all', NULL);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
      INSERT INTO KORVANEL_RECORDS SELECT i, i % 7, 'record ' || i, hex(randomblob(40)) FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20)
      INSERT INTO KORVANEL_ATTACHMENTS
      SELECT i, i, CASE i WHEN 7 THEN randomblob($size * 1048576) ELSE randomblob(3000) END FROM n;" \
    >/dev/null || return 1
  cp "$folder/coll.kvx" "$folder/original.kvx"
  if [ "$kind" = damaged ]; then
    root=$(wine "$shell" "$folder/coll.kvx" \
      "SELECT rootpage FROM sqlite_schema WHERE name = 'KORVANEL_RECORDS'" | tr -d '\r') || return 1
    dd if=/dev/zero of="$folder/coll.kvx" bs=8192 seek=$((root - 1)) count=1 conv=notrunc \
      status=none || return 1
  fi
}

# Runs the repair driver on a collection. Sets REPAIR_OUTPUT to the boxes it printed and
# SHELL_PEAKS_MIB to the peak resident memory of each shell it started, in order of start. Only
# shells of this Wine prefix run from a repair's run folder count: another session's Wine on the
# same machine is left out. VmHWM only grows, so a process is measured by its last sample; a
# shell reaches its peak while it holds the large value, well before it ends.
repair_with_shell_peaks() {  # driver collection [command prefix...]
  local driver=$1 collection=$2 pid key value unit prefix
  shift 2
  prefix=$(realpath "$WINEPREFIX")
  local -A peak=()
  local order=() output
  output=$(mktemp)
  "$@" wine "$driver" "Z:$(realpath "$collection" | sed 's#/#\\#g')" >"$output" 2>&1 &
  local runner=$!
  while kill -0 "$runner" 2>/dev/null; do
    for pid in $(pgrep -f 'KvxRepair-[0-9a-f]{32}.sqlite3\.exe' || true); do
      if [ -z "${peak[$pid]+set}" ]; then
        tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" || continue
        peak[$pid]=0
        order+=("$pid")
      fi
      while read -r key value unit; do
        [ "$key" = "VmHWM:" ] && [ "$value" -gt "${peak[$pid]}" ] && peak[$pid]=$value
      done 2>/dev/null < "/proc/$pid/status" || true
    done
    sleep 0.05
  done
  wait "$runner" || true
  REPAIR_OUTPUT=$(cat "$output")
  rm -f "$output"
  SHELL_PEAKS_MIB=()
  # A shell that ended before its status could be read held next to nothing.
  for pid in "${order[@]}"; do
    [ "${peak[$pid]}" -gt 0 ] && SHELL_PEAKS_MIB+=($(( ${peak[$pid]} / 1024 )))
  done
  return 0
}
