#!/usr/bin/env bash
# A collection with one attachment of 200 MiB, repaired healthy and damaged by this build's
# repair driver: every SQLite shell's peak memory stays within 3 times the value plus 64 MiB,
# and every row comes back equal to the original's. The bound leaves the 32-bit release room:
# its shells are large-address-aware, and a shell maps up to 256 MiB of the file besides what it
# holds. Then the same repairs with too little memory to hold the value: the healthy one, rebuilt
# from its pages, still brings every row back; the damaged one's box names the row and says the
# value is too large, and the collection, an earlier result and the temporary folder are as they
# were.
# Each build's suite runs it with its own programs, so the release is measured the same way
# wherever the machine runs 32-bit programs.
# Usage: run-memory-tests.sh repair_driver.exe sqlite3.exe work-folder
set -u
driver=$1
shell=$2
work=$3
source "$(dirname "$0")/../../scripts/shell-peaks.sh"

value_mib=200
bound_mib=$((3 * value_mib + 64))
failures=0
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }

temp_root="$WINEPREFIX/drive_c/users"
left_in_temp() {
  find "$temp_root" -maxdepth 4 \( -name 'KvxRepair-*' -o -name 'kvx-value-*' \) 2>/dev/null | sort
}

# Rows of the result that differ from the original's, in both directions, table by table.
differing_rows() {  # result original
  wine "$shell" "$1" "ATTACH '$(realpath "$2" | sed 's#/#\\#g;s#^#Z:#')' AS o;
    SELECT (SELECT count(*) FROM (SELECT * FROM o.KORVANEL_RECORDS EXCEPT SELECT * FROM KORVANEL_RECORDS))
         + (SELECT count(*) FROM (SELECT * FROM KORVANEL_RECORDS EXCEPT SELECT * FROM o.KORVANEL_RECORDS))
         + (SELECT count(*) FROM (SELECT * FROM o.KORVANEL_ATTACHMENTS EXCEPT SELECT * FROM KORVANEL_ATTACHMENTS))
         + (SELECT count(*) FROM (SELECT * FROM KORVANEL_ATTACHMENTS EXCEPT SELECT * FROM o.KORVANEL_ATTACHMENTS));" \
    2>&1 | tr -d '\r'
}

before=$(left_in_temp)
for kind in healthy damaged; do
  echo "== $kind, one value of $value_mib MiB"
  make_large_value_collection "$shell" "$work" "$value_mib" "$kind" || { fail "$kind: no fixture"; continue; }
  repair_with_shell_peaks "$driver" "$work/coll.kvx"
  echo "$REPAIR_OUTPUT"
  echo "shells' peaks (MiB): ${SHELL_PEAKS_MIB[*]:-none}; bound $bound_mib"
  [[ "$REPAIR_OUTPUT" == "[Result] The collection file has been reconstructed"* ]] || fail "$kind: no result box"
  [ ${#SHELL_PEAKS_MIB[@]} -ge 2 ] || fail "$kind: fewer than two shells measured"
  for peak in "${SHELL_PEAKS_MIB[@]}"; do
    [ "$peak" -le "$bound_mib" ] || fail "$kind: a shell peaked at $peak MiB, over $bound_mib"
  done
  # The zeroed root of the damaged file held no row: every row comes back there too.
  different=$(differing_rows "$work/coll_fixed.kvx" "$work/original.kvx")
  [ "$different" = 0 ] || fail "$kind: rows differ from the original: $different"
done

# The shells' private memory is limited; the mapped file and Wine's reservations are not.
repair_with_limited_memory() {  # kind
  echo "== $1, with memory for about one and a half copies of the value"
  make_large_value_collection "$shell" "$work" "$value_mib" "$1" || { fail "$1: no fixture"; return; }
  echo "an earlier result" > "$work/coll_fixed.kvx"
  input_sum=$(md5sum < "$work/coll.kvx")
  repair_with_shell_peaks "$driver" "$work/coll.kvx" bash -c 'ulimit -d 300000 && exec "$@"' limited
  echo "$REPAIR_OUTPUT"
  [ "$(md5sum < "$work/coll.kvx")" = "$input_sum" ] || fail "$1: the collection changed"
  [ "$(left_in_temp)" = "$before" ] || fail "$1: left in the temporary folder: $(left_in_temp)"
}

# A healthy file is rebuilt from its pages: SQLite copies the value page by page and never
# holds it whole, so the repair needs no memory for it.
repair_with_limited_memory healthy
[[ "$REPAIR_OUTPUT" == "[Result] The collection file has been reconstructed"* ]] ||
  fail "healthy: no result box under limited memory"
different=$(differing_rows "$work/coll_fixed.kvx" "$work/original.kvx")
[ "$different" = 0 ] || fail "healthy, limited memory: rows differ from the original: $different"

# A recovery writes the value as SQL text, which a shell holds whole.
repair_with_limited_memory damaged
expected="Row 7 of the table KORVANEL_ATTACHMENTS holds a value of $value_mib MB, too large for this version of KvxRepair."
[[ "$REPAIR_OUTPUT" == "[Error] "*"$expected"* ]] || fail "the box does not name the row: $REPAIR_OUTPUT"
[[ "$REPAIR_OUTPUT" != *"out of memory"* ]] || fail "the box gives SQLite's words"
[ "$(cat "$work/coll_fixed.kvx")" = "an earlier result" ] || fail "the earlier result changed"

rm -f "$work"/coll*.kvx "$work"/original.kvx
[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all passed"
