#!/usr/bin/env bash
# Benchmarks the repair on synthetic collections of about 20, 100 and 300 MB against two floors,
# all with the same 64-bit shell under the same Wine:
#   bare floor: the shell's .dump into a file, then .read of that file into a new database;
#   pipe floor: the same .dump read through an anonymous pipe the way the repair reads it and
#               written to a file, then .read of that file.
# Prints wall times, the repair's ratio to each floor and the repair's peak resident memory (the
# Wine process's VmHWM from /proc), one line per size, then the largest size's figures.
# Usage: bash bench/run.sh [SIZE_MB ...]   (default: 20 100 300)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20 100 300)
bin=build/win64/bench
shell=build/win64/tool/sqlite3.exe
work=build/bench
mkdir -p "$work"

wine_session_start
trap wine_session_stop EXIT

winpath() { echo "Z:$(realpath "$1" | sed 's#/#\\#g')"; }
now() { date +%s.%N; }

# A collection of about SIZE MB: 3/4 of it attachments with 40 KB blobs, the rest records.
make_collection() {
  local size=$1 file=$2
  [ -f "$file" ] && return
  local attachments=$((size * 1024 * 3 / 4 / 40))
  local records=$((size * 1024 / 4 * 1024 / 600))
  echo "generating $file: $records records, $attachments attachments" >&2
  wine "$shell" "$file" "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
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
COMMIT;" >/dev/null
}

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
      done < "/proc/$pid/status" 2>/dev/null || true
    done
    sleep 0.5
  done
  wait "$runner"
  echo "$(echo "$(now) - $start" | bc) $((peak / 1024))"
}

printf '%-8s %10s %10s %10s %12s %12s %10s %10s\n' size_MB repair_s bare_s pipe_s \
  repair/bare repair/pipe peak_MiB dump_MB
for size in "${sizes[@]}"; do
  collection="$work/collection-$size.kvx"
  make_collection "$size" "$collection"
  rm -f "$work"/*_fixed.kvx "$work"/bare-*.kvx "$work"/pipe-*.kvx "$work"/*.sql

  read -r repair_s peak_mib < <(peak_of repair_driver.exe wine "$bin/repair_driver.exe" "$(winpath "$collection")")

  start=$(now)
  wine "$shell" "$collection" .dump > "$work/bare.sql"
  wine "$shell" "$work/bare-$size.kvx" ".read '$work/bare.sql'" >/dev/null
  bare_s=$(echo "$(now) - $start" | bc)

  start=$(now)
  wine "$bin/pipe_floor.exe" "$(winpath "$shell")" "$(winpath "$collection")" "$(winpath "$work")\\pipe.sql"
  wine "$shell" "$work/pipe-$size.kvx" ".read '$work/pipe.sql'" >/dev/null
  pipe_s=$(echo "$(now) - $start" | bc)

  dump_mb=$(( $(stat -c %s "$work/pipe.sql") / 1000000 ))
  printf '%-8s %10.1f %10.1f %10.1f %12.2f %12.2f %10s %10s\n' "$size" "$repair_s" "$bare_s" \
    "$pipe_s" "$(echo "$repair_s / $bare_s" | bc -l)" "$(echo "$repair_s / $pipe_s" | bc -l)" \
    "$peak_mib" "$dump_mb"
  last="size $size MB: repair ${repair_s}s, bare floor ${bare_s}s, pipe floor ${pipe_s}s, peak ${peak_mib} MiB"
  rm -f "$work"/*_fixed.kvx "$work"/bare-*.kvx "$work"/pipe-*.kvx "$work"/*.sql
done
echo
echo "Largest: $last"
