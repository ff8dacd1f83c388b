#!/usr/bin/env bash
# Generates a synthetic collection of about SIZE_MB with the SQLite shell under Wine: three
# quarters of it attachments with 40 KB blobs, the rest records, as a long-used catalogue is.
# Usage: make-collection.sh SHELL.exe FILE SIZE_MB [ENCODING]   (an existing FILE is kept as it
# is; ENCODING as PRAGMA encoding names it, UTF-8 by default)
set -euo pipefail
shell=$1
file=$2
size=$3
encoding=${4:-UTF-8}
[ -f "$file" ] && exit 0
# SIZE_MB may have a fraction (0.6).
attachments=$(awk -v mb="$size" 'BEGIN { print int(mb * 1024 * 3 / 4 / 40) }')
records=$(awk -v mb="$size" 'BEGIN { print int(mb * 1024 / 4 * 1024 / 600) }')
wine "$shell" "$file" "PRAGMA encoding='$encoding'; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;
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
COMMIT;" >/dev/null 2>&1
