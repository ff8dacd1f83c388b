#!/usr/bin/env bash
# The peak resident memory of each SQLite shell a repair starts, for a collection with one
# 200 MiB attachment, healthy and damaged: a row per build, the 32-bit release's only where this
# machine runs 32-bit programs. The shells are listed in the order they start (the export and
# the rebuild first, then the checks; a damaged file adds the recovery's reads of its pages).
# Usage: bash bench/memory.sh [VALUE_MIB]   (default: 200)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh
source scripts/shell-peaks.sh
value=${1:-200}
work=build/bench/memory
wine_session_start
trap wine_session_stop EXIT

builds=(win64)
if reason=$(bash scripts/runs-32-bit.sh); then
  builds+=(win32)
fi
echo "Each SQLite shell's peak resident memory (MiB), one value of $value MiB; bound $((3 * value + 64))"
printf '%-6s %-8s %8s  %s\n' build input largest "every shell, in order of start"
for build in "${builds[@]}"; do
  driver=build/$build/bench/repair_driver.exe
  if [ ! -f "$driver" ]; then
    echo "$build: no repair driver in build/$build/bench (its tests and benchmarks are not built)"
    continue
  fi
  for kind in healthy damaged; do
    make_large_value_collection "build/$build/tool/sqlite3.exe" "$work" "$value" "$kind"
    repair_with_shell_peaks "$driver" "$work/coll.kvx"
    largest=0
    for peak in "${SHELL_PEAKS_MIB[@]}"; do
      [ "$peak" -gt "$largest" ] && largest=$peak
    done
    result=ok
    [[ "$REPAIR_OUTPUT" == "[Result]"* ]] || result="failed: $(echo "$REPAIR_OUTPUT" | tail -1)"
    printf '%-6s %-8s %8s  %s  (%s)\n' "$build" "$kind" "$largest" "${SHELL_PEAKS_MIB[*]}" "$result"
  done
done
if [ ${#builds[@]} -eq 1 ]; then
  echo "win32: not measured: this machine's kernel does not run 32-bit programs ($reason)."
fi
rm -rf "$work"
