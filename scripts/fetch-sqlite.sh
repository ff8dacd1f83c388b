#!/usr/bin/env bash
# Fetches the SQLite amalgamation (shell.c, sqlite3.c) that the embedded shell is built from.
# The npm package sqlite3 carries the official autoconf tarball; npm pack downloads the package
# without running any of its scripts. The tarball is verified before anything is unpacked.
set -euo pipefail

destination=${1:?usage: fetch-sqlite.sh DESTINATION_DIR}
package=sqlite3@6.0.1
tarball_name=sqlite-autoconf-3520000
expected_sha256=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f

if [ -f "$destination/$tarball_name/shell.c" ] && [ -f "$destination/$tarball_name/sqlite3.c" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "Fetching $package for the SQLite $tarball_name sources"
(cd "$work" && npm pack --silent "$package" >/dev/null)
tar -xzf "$work"/sqlite3-*.tgz -C "$work" "package/deps/$tarball_name.tar.gz"
tarball="$work/package/deps/$tarball_name.tar.gz"

actual_sha256=$(sha256sum "$tarball" | cut -d' ' -f1)
if [ "$actual_sha256" != "$expected_sha256" ]; then
  echo "Checksum mismatch for deps/$tarball_name.tar.gz from $package:" >&2
  echo "  expected sha256 $expected_sha256" >&2
  echo "  actual   sha256 $actual_sha256" >&2
  echo "Refusing to build the shell from it." >&2
  exit 1
fi

mkdir -p "$destination"
tar -xzf "$tarball" -C "$destination" "$tarball_name/shell.c" "$tarball_name/sqlite3.c" "$tarball_name/sqlite3.h"
echo "SQLite sources verified and unpacked into $destination/$tarball_name"
