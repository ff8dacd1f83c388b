#!/usr/bin/env bash
# Benchmarks the repair on synthetic collections of about 100 and 300 MB, all with the same
# 64-bit shell under the same Wine, measured in the same run:
#   bare:   the shell by hand, .dump into a file, then .read of that file into a new database;
#   shells: the two shells alone, the export piped straight into the rebuild (no copy of the
#           collection, no relay, no checks): what a repair with these shells takes at best.
# Each is run twice, alternating, and the faster run counts (the machine is noisy). Prints wall
# times, the repair's ratio to each and the repair's peak resident memory (the Wine process's
# VmHWM from /proc), one line per size.
# Then one damaged collection: 150 MB with the catalogue's five indexes and twelve leaf pages of
# its records zeroed, repaired against the shell by hand: .recover into a file, then .read.
# Last the same collection with its first page zeroed, repaired with an empty collection as the
# model: the repair's time, and its result's size beside the collection's (every row moved out
# of lost_and_found leaves a free page behind until the repair gives them back).
# A healthy collection that proves whole is rebuilt from its pages; text_s is the same repair
# made to take the text route (repair_driver --text), the route of every file before.
# Then small files, 0.6 and 5 MB, healthy and damaged (two leaf pages of the records zeroed),
# each against the shell by hand (.dump or .recover into a file, then .read), three rounds
# alternating: a small repair pays mostly for the shells it starts.
# Usage: bash bench/run.sh [SIZE_MB ...]   (default: 100 300)
#        KVX_BENCH_ONLY=small bash bench/run.sh   (the small files alone)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 300)
[ "${KVX_BENCH_ONLY:-}" = small ] && sizes=()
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

printf '%-8s %10s %10s %10s %10s %12s %14s %12s %10s\n' size_MB repair_s text_s bare_s shells_s \
  repair/bare repair/shells repair/text peak_MiB
for size in "${sizes[@]}"; do
  collection="$work/collection-$size.kvx"
  bash scripts/make-collection.sh "$shell" "$collection" "$size"
  repair_s=1000000; text_s=1000000; bare_s=1000000; shells_s=1000000; peak_mib=0
  for round in 1 2; do
    clean
    read -r seconds peak < <(peak_of repair_driver.exe wine "$bin/repair_driver.exe" "$(winpath "$collection")")
    repair_s=$(faster "$repair_s" "$seconds")
    [ "$peak" -gt "$peak_mib" ] && peak_mib=$peak

    clean
    read -r seconds peak < <(peak_of repair_driver.exe wine "$bin/repair_driver.exe" --text "$(winpath "$collection")")
    text_s=$(faster "$text_s" "$seconds")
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
  printf '%-8s %10.1f %10.1f %10.1f %10.1f %12.2f %14.2f %12.2f %10s\n' "$size" "$repair_s" \
    "$text_s" "$bare_s" "$shells_s" "$(echo "$repair_s / $bare_s" | bc -l)" \
    "$(echo "$repair_s / $shells_s" | bc -l)" "$(echo "$repair_s / $text_s" | bc -l)" "$peak_mib"
  clean
done

zero_record_leaves() {  # file count
  local page_size page
  page_size=$(wine "$shell" "$1" "PRAGMA page_size" | tr -d '\r')
  for page in $(wine "$shell" "$1" "SELECT pageno FROM (SELECT pageno, row_number() OVER
      (ORDER BY pageno) AS n, count(*) OVER () AS total FROM dbstat WHERE name = 'KORVANEL_RECORDS'
      AND pagetype = 'leaf') WHERE n % (total / $2) = 0 LIMIT $2" | tr -d '\r'); do
    dd if=/dev/zero of="$1" bs="$page_size" seek=$((page - 1)) count=1 conv=notrunc status=none
  done
}

catalogue_indexes() {  # file
  wine "$shell" "$1" "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);
CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] ([STATUS],[TAG],UPC,EAN,ISBN,RATING,STATUSTARGET,
 STATUSBEGINDATE,STATUSENDDATE);
CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);
CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);
CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);" >/dev/null
}

echo
printf '%-12s %10s %10s %12s\n' small repair_s hand_s repair/hand
for size in 0.6 5; do
  healthy="$work/small-$size.kvx"
  damaged_small="$work/small-$size-damaged.kvx"
  if [ ! -f "$damaged_small" ]; then
    rm -f "$healthy"
    bash scripts/make-collection.sh "$shell" "$healthy" "$size"
    catalogue_indexes "$healthy"
    cp "$healthy" "$damaged_small"
    zero_record_leaves "$damaged_small" 2
  fi
  for kind in healthy damaged; do
    file=$healthy; export_command=.dump
    [ "$kind" = damaged ] && { file=$damaged_small; export_command=.recover; }
    name=$(basename "$file" .kvx)
    repair_s=1000000; hand_s=1000000
    for round in 1 2 3; do
      rm -f "$work/${name}_fixed.kvx" "$work/hand-small.kvx" "$work/hand-small.sql"
      start=$(now)
      wine "$bin/repair_driver.exe" "$(winpath "$file")" >/dev/null
      repair_s=$(faster "$repair_s" "$(echo "$(now) - $start" | bc)")

      start=$(now)
      wine "$shell" "$file" "$export_command" > "$work/hand-small.sql"
      wine "$shell" "$work/hand-small.kvx" ".read '$work/hand-small.sql'" >/dev/null
      hand_s=$(faster "$hand_s" "$(echo "$(now) - $start" | bc)")
    done
    printf '%-12s %10.2f %10.2f %12.2f\n' "$size $kind" "$repair_s" "$hand_s" \
      "$(echo "$repair_s / $hand_s" | bc -l)"
    rm -f "$work/${name}_fixed.kvx" "$work/hand-small.kvx" "$work/hand-small.sql"
  done
done
[ "${KVX_BENCH_ONLY:-}" = small ] && exit 0
echo

damaged="$work/damaged-150.kvx"
if [ ! -f "$damaged" ]; then
  bash scripts/make-collection.sh "$shell" "$work/collection-150.kvx" 150
  cp "$work/collection-150.kvx" "$damaged"
  catalogue_indexes "$damaged"
  zero_record_leaves "$damaged" 12
fi
repair_s=1000000; bare_s=1000000
for round in 1 2; do
  rm -f "$work"/damaged-150_fixed.kvx "$work"/bare-damaged.kvx "$work"/recovered.sql
  start=$(now)
  wine "$bin/repair_driver.exe" "$(winpath "$damaged")" >/dev/null
  repair_s=$(faster "$repair_s" "$(echo "$(now) - $start" | bc)")

  start=$(now)
  wine "$shell" "$damaged" .recover > "$work/recovered.sql"
  wine "$shell" "$work/bare-damaged.kvx" ".read '$work/recovered.sql'" >/dev/null
  bare_s=$(faster "$bare_s" "$(echo "$(now) - $start" | bc)")
done
printf '%-8s %10.1f %10.1f %10s %12.2f\n' "150 dmg" "$repair_s" "$bare_s" - \
  "$(echo "$repair_s / $bare_s" | bc -l)"
rm -f "$work"/damaged-150_fixed.kvx "$work"/bare-damaged.kvx "$work"/recovered.sql

# The first page lost, and an empty collection of the same catalogue as the model.
pageone="$work/pageone-150.kvx"
model="$work/model-empty.kvx"
if [ ! -f "$pageone" ] || [ ! -f "$model" ]; then
  rm -f "$pageone" "$model"
  cp "$work/collection-150.kvx" "$pageone"
  catalogue_indexes "$pageone"
  cp "$pageone" "$model"
  wine "$shell" "$model" "DELETE FROM KORVANEL_RECORDS; DELETE FROM KORVANEL_CATEGORIES;
DELETE FROM KORVANEL_ATTACHMENTS; VACUUM;" >/dev/null
  page_size=$(wine "$shell" "$pageone" "PRAGMA page_size" | tr -d '\r')
  dd if=/dev/zero of="$pageone" bs="$page_size" count=1 conv=notrunc status=none
fi
repair_s=1000000
for round in 1 2; do
  rm -f "$work"/pageone-150_fixed.kvx
  start=$(now)
  wine "$bin/repair_driver.exe" "$(winpath "$pageone")" "$(winpath "$model")" >/dev/null
  repair_s=$(faster "$repair_s" "$(echo "$(now) - $start" | bc)")
done
input_mb=$(echo "$(stat -c %s "$pageone") / 1048576" | bc -l)
result_mb=$(echo "$(stat -c %s "$work/pageone-150_fixed.kvx") / 1048576" | bc -l)
printf '%-8s %10.1f %10s %10s %12s   result %.0f MB for %.0f MB (%.2f)\n' "150 p1+m" "$repair_s" - - - \
  "$result_mb" "$input_mb" "$(echo "$result_mb / $input_mb" | bc -l)"
rm -f "$work"/pageone-150_fixed.kvx
