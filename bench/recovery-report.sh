#!/usr/bin/env bash
# Prints how much of a damaged collection comes back: the corruption corpus run through a plain
# dump, the shell's .recover and the repair. Run after make build: bash bench/recovery-report.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-session.sh
wine_session_start
trap wine_session_stop EXIT
wine build/win64/bench/recovery_report.exe
