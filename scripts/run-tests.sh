#!/usr/bin/env bash
# Runs every test of the 64-bit build under Wine, on a virtual display for the window tests, and
# then those of the 32-bit release where this machine runs 32-bit programs.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine's first GUI process decides the display for the whole session: start it on the virtual one.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" bash "$0" "$@"
fi

source scripts/wine-session.sh
desktop_session_start

# Runs one build's suite; any failure counts, and its reasons are repeated at the end.
status=0
run_suite() {  # build-folder [ctest arguments]
  local folder=$1 suite_status=0
  shift
  ctest --test-dir "$folder" --output-on-failure "$@" || suite_status=$?
  if [ $suite_status -ne 0 ]; then
    status=$suite_status
    # A long log is cut in the middle where it is shown; the reasons are repeated at its end.
    local log=$folder/Testing/Temporary/LastTest.log
    echo "== the failures again, from $log =="
    grep -a -A14 -E ': Failure|^FAIL - ' "$log" 2>/dev/null | head -300 || true
  fi
}

echo "== the 64-bit build (build/win64)"
run_suite build/win64 "$@"
if reason=$(bash scripts/runs-32-bit.sh); then
  echo "== the 32-bit release (build/win32)"
  run_suite build/win32 "$@"
  echo "Builds tested: win64 and win32 (the release)."
else
  echo "Builds tested: win64."
  echo "The 32-bit release (build/win32) was not tested: this machine's kernel does not run" \
       "32-bit programs ($reason)."
fi
exit $status
