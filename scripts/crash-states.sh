#!/usr/bin/env bash
# The full crash-state run: a recorded workload cut at many more points than the suite's, with
# each damage a crash can add, every state repaired and held against the committed states. One
# line per state, then the totals.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh
wine_session_start
trap wine_session_stop EXIT
KVX_CRASH_STATES=full wine build/win64/tests/engine_tests.exe --gtest_filter='CrashStates.*'
