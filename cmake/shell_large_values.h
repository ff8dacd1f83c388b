/* Force-included into the SQLite shell's source only. A value of KVX_LARGE_VALUE bytes or more
 * does not travel inside the export's text: an export writes it as one line of hex, twice its
 * size, which both shells build and read whole, several times over while they grow their
 * buffers and copy it. Such a value goes into a file of its own in the shell's current
 * directory (the repair's private run folder) instead, and the export names the file in a call
 * of kvx_blob() or kvx_text(), which the rebuild's shell answers by reading it back. Each shell
 * then holds a large value about once or twice, never as text. */
#ifndef KVX_SHELL_LARGE_VALUES_H
#define KVX_SHELL_LARGE_VALUES_H

#include "sqlite3.h"

#define KVX_LARGE_VALUE 1048576

/* Writes the bytes into a new file of the current directory; the SQL call that reads them back
 * ("kvx_blob('name')" or "kvx_text('name')"), to be freed with sqlite3_free, or NULL where the
 * file could not be written (the value then travels as text, as ever). */
char *kvxSaveLargeValue(const void *bytes, sqlite3_int64 size, int isText);

/* The same, with the call appended to an export's text; 0 where the file could not be written
 * (the caller then writes the value as text, as ever). */
int kvxAppendLargeValue(sqlite3_str *out, const void *bytes, sqlite3_int64 size, int isText);

/* kvx_blob(name) and kvx_text(name), for every connection: read such a file (only a file of
 * that name's form, in the current directory) and delete it. */
void kvxRegisterLargeValues(sqlite3 *db);

/* .recover holds each value of a row until the row is complete, then renders the row as an
 * INSERT. kvxKeepRecoveredValue takes the place of sqlite3_value_dup there: a large value goes into
 * its file at once and is held as its marked call (made with kvx_mark() on db), so the row never
 * holds a copy of it. kvxBindRecoveredValue binds such a call as a pointer, any other value as
 * it is; kvx_kept(?) gives the call back inside the INSERT, NULL for every other parameter. */
sqlite3_value *kvxKeepRecoveredValue(sqlite3 *db, sqlite3_value *value);
int kvxBindRecoveredValue(sqlite3_stmt *statement, int index, sqlite3_value *value);
void kvxMarkFunction(sqlite3_context *context, int argc, sqlite3_value **argv);
void kvxKeptFunction(sqlite3_context *context, int argc, sqlite3_value **argv);

#endif
