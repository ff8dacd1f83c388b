#!/usr/bin/env bash
# Runs every test of the 64-bit build under Wine, on a virtual display for the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."

# Wine's first GUI process decides the display for the whole session: start it on the virtual one.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" bash "$0" "$@"
fi

source scripts/wine-session.sh
desktop_session_start

status=0
ctest --test-dir build/win64 --output-on-failure "$@" || status=$?
if [ $status -ne 0 ]; then
  # A long log is cut in the middle where it is shown; the reasons are repeated at its end.
  log=build/win64/Testing/Temporary/LastTest.log
  echo "== the failures again, from $log =="
  grep -a -A14 -E ': Failure|^FAIL - ' "$log" 2>/dev/null | head -300 || true
fi
exit $status
