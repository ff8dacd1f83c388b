#!/usr/bin/env bash
# Runs the disk-full tests on a small tmpfs of their own, which Wine sees through its Z: drive.
# Mounting needs root; elsewhere the tests are reported as skipped (exit code 77), not passed.
# Usage: run-disk-full-tests.sh disk_full_tests.exe [gtest arguments]
set -u
program=$1
shift
mount_point=$(mktemp -d /tmp/kvx-small-drive-XXXXXX)
if ! mount -t tmpfs -o size=48m tmpfs "$mount_point" 2>/dev/null; then
  rmdir "$mount_point"
  echo "SKIPPED: a small tmpfs could not be mounted here (needs root)"
  exit 77
fi
trap 'umount "$mount_point"; rmdir "$mount_point"' EXIT
KVX_SMALL_DRIVE="Z:${mount_point//\//\\}" WINEDEBUG=-all wine "$program" "$@"
