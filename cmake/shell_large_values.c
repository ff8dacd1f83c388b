/* Linked into the SQLite shell: large values beside the export (see shell_large_values.h). */
#include "shell_large_values.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

/* IsValueName accepts only the form that kvxSaveLargeValue builds from these two strings, so
   writer and reader must change together. */
static const char kPrefix[] = "kvx-value-";
static const char kSuffix[] = ".bin";

/* Only names this shell's exporter makes: the prefix, the process, a number, the suffix. No
 * separator of folders can be in one, so only files of the current directory are read. */
static int IsValueName(const char *name) {
    /* A null name counts as length 0 and fails the length test, so strncmp and strcmp never see
       it. */
    size_t length = name ? strlen(name) : 0;
    size_t i = sizeof(kPrefix) - 1;
    int dashes = 0;
    /* At least one character must stand between prefix and suffix: 10 + 4 characters are refused,
       15 pass on to the next tests. */
    if (length <= sizeof(kPrefix) - 1 + sizeof(kSuffix) - 1 ||
        strncmp(name, kPrefix, sizeof(kPrefix) - 1) != 0 ||
        strcmp(name + length - (sizeof(kSuffix) - 1), kSuffix) != 0) {
        return 0;
    }
    for (; i < length - (sizeof(kSuffix) - 1); ++i) {
        if (name[i] == '-') {
            ++dashes;
        } else if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
    }
    /* In "kvx-value-812-3.bin" the middle is "812-3", with one dash, and passes;
       "kvx-value-812.bin" has none and is refused. */
    return dashes == 1;
}

char *kvxSaveLargeValue(const void *bytes, sqlite3_int64 size, int isText) {
    /* Counts up for each attempt in this process, while the process number in the name keeps two
       shells that share a folder apart. Process 812 names its second file "kvx-value-812-2.bin". */
    static unsigned long counter = 0;
    char name[64];
    FILE *file;
    const char *at = (const char *)bytes;
    sqlite3_int64 written = 0;
    snprintf(name, sizeof name, "%s%lu-%lu%s", kPrefix, (unsigned long)GetCurrentProcessId(),
             ++counter, kSuffix);
    file = fopen(name, "wb");
    if (file == NULL) {
        return NULL;
    }
    /* Writes pieces of at most 1 MiB: 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848.
       A short write leaves written below size, which the check after the loop catches. */
    while (written < size) {
        size_t piece = (size_t)(size - written < (1 << 20) ? size - written : (1 << 20));
        if (fwrite(at + written, 1, piece, file) != piece) {
            break;
        }
        written += (sqlite3_int64)piece;
    }
    /* fclose stands first so that it runs even after a short write: it flushes the last buffered
       bytes, which can fail too, and Windows would not remove a file still open here. */
    if (fclose(file) != 0 || written != size) {
        remove(name);
        return NULL;
    }
    /* The name holds only letters, digits, dashes and a dot, so it needs no escaping inside the
       SQL quotes. */
    return sqlite3_mprintf("%s('%s')", isText ? "kvx_text" : "kvx_blob", name);
}

int kvxAppendLargeValue(sqlite3_str *out, const void *bytes, sqlite3_int64 size, int isText) {
    char *call = kvxSaveLargeValue(bytes, size, isText);
    if (call == NULL) {
        return 0;
    }
    sqlite3_str_appendall(out, call);
    sqlite3_free(call);
    return 1;
}

static void ReadValue(sqlite3_context *context, sqlite3_value **argv, int asText) {
    const char *name = (const char *)sqlite3_value_text(argv[0]);
    FILE *file;
    long long size;
    char *bytes;
    /* The name comes from the SQL, so its form is checked before anything is opened. An SQL NULL
       arrives as a null pointer and is refused here as well. */
    if (!IsValueName(name)) {
        sqlite3_result_error(context, "not a value file of this repair", -1);
        return;
    }
    file = fopen(name, "rb");
    /* Measures the file by seeking to its end, with 64-bit offsets for files past 2 GiB, then goes
       back to the start for the read. */
    if (file == NULL || _fseeki64(file, 0, SEEK_END) != 0 || (size = _ftelli64(file)) < 0 ||
        _fseeki64(file, 0, SEEK_SET) != 0) {
        if (file) fclose(file);
        sqlite3_result_error(context, "a value file of this repair cannot be read", -1);
        return;
    }
    /* An empty file still asks for one byte: sqlite3_malloc64(0) returns NULL, which would be
       reported as lack of memory. */
    bytes = sqlite3_malloc64(size > 0 ? (sqlite3_uint64)size : 1);
    if (bytes == NULL) {
        fclose(file);
        sqlite3_result_error_nomem(context);
        return;
    }
    if (size > 0 && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
        fclose(file);
        sqlite3_free(bytes);
        sqlite3_result_error(context, "a value file of this repair cannot be read", -1);
        return;
    }
    fclose(file);
    /* Each file serves one call: a second call with the same name ends in the error above. It is
       removed only after the whole value is in memory. */
    remove(name);
    if (asText) {
        /* SQLite takes over the buffer and frees it with sqlite3_free, so the value is not copied
           here and must not be freed here. */
        sqlite3_result_text64(context, bytes, (sqlite3_uint64)size, sqlite3_free, SQLITE_UTF8);
    } else {
        sqlite3_result_blob64(context, bytes, (sqlite3_uint64)size, sqlite3_free);
    }
}

static void BlobFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    (void)argc;
    ReadValue(context, argv, 0);
}

static void TextFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    (void)argc;
    ReadValue(context, argv, 1);
}

/* Direct only: the export calls them in its own statements; a trigger, view or default of the
 * collection never may. */
void kvxRegisterLargeValues(sqlite3 *db) {
    sqlite3_create_function(db, "kvx_blob", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, 0, BlobFunction, 0, 0);
    sqlite3_create_function(db, "kvx_text", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, 0, TextFunction, 0, 0);
}

/* Marks a recovered value kept beside the export. Nothing read from a file carries a subtype, so
 * no value of the collection can pass for one. */
#define KVX_KEPT_SUBTYPE 0x4B
/* SQLite compares this type name when the pointer is read, so kvxBindRecoveredValue and
   kvxKeptFunction must use the same one. */
static const char kKeptPointerType[] = "kvx-kept-value";

/* Returns its argument with the subtype added. The subtype is set second, because setting the
   result value replaces the whole result. */
void kvxMarkFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    (void)argc;
    sqlite3_result_value(context, argv[0]);
    sqlite3_result_subtype(context, KVX_KEPT_SUBTYPE);
}

/* A subtype can only be given to a function's result, so the call's text is sent through
   kvx_mark() in a small query. The caller owns the returned value; NULL means that no marked value
   could be made. */
static sqlite3_value *MarkedCall(sqlite3 *db, const char *call) {
    sqlite3_stmt *statement = NULL;
    sqlite3_value *marked = NULL;
    if (sqlite3_prepare_v2(db, "SELECT kvx_mark(?1)", -1, &statement, NULL) == SQLITE_OK &&
        sqlite3_bind_text(statement, 1, call, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        /* The column's value dies with the statement, so a copy is taken before the finalize. */
        marked = sqlite3_value_dup(sqlite3_column_value(statement, 0));
    }
    sqlite3_finalize(statement);
    /* An unmarked call must not get out: kvxBindRecoveredValue would bind it as ordinary text, and
       the row would hold the call's words in place of its value. */
    if (marked != NULL && sqlite3_value_subtype(marked) != KVX_KEPT_SUBTYPE) {
        sqlite3_value_free(marked);
        marked = NULL;
    }
    return marked;
}

/* The name inside a call "kvx_blob('name')". */
static void RemoveCalledFile(const char *call) {
    const char *open = strchr(call, '\'');
    const char *close = open ? strchr(open + 1, '\'') : NULL;
    char name[64];
    /* Strictly less than the array's size, which leaves room for the closing zero. */
    if (close != NULL && (size_t)(close - open - 1) < sizeof name) {
        memcpy(name, open + 1, (size_t)(close - open - 1));
        name[close - open - 1] = 0;
        if (IsValueName(name)) {
            remove(name);
        }
    }
}

/* Whatever keeps a value from going into a file, it falls back to a plain copy, so the row still
   gets its value. Every path returns a value of the caller's own, as sqlite3_value_dup does. */
sqlite3_value *kvxKeepRecoveredValue(sqlite3 *db, sqlite3_value *value) {
    const int type = sqlite3_value_type(value);
    const void *bytes;
    char *call;
    sqlite3_value *marked;
    if (type != SQLITE_BLOB && type != SQLITE_TEXT) {
        return sqlite3_value_dup(value);
    }
    /* Its bytes first, in the form they are written: UTF-8 for text. */
    bytes = type == SQLITE_BLOB ? sqlite3_value_blob(value) : (const void *)sqlite3_value_text(value);
    /* The size is asked after the text was fetched as UTF-8, so it counts the bytes that would be
       written. 1,048,575 bytes stay in the row; 1,048,576 go to a file. */
    if (bytes == NULL || sqlite3_value_bytes(value) < KVX_LARGE_VALUE) {
        return sqlite3_value_dup(value);
    }
    call = kvxSaveLargeValue(bytes, sqlite3_value_bytes(value), type == SQLITE_TEXT);
    if (call == NULL) {
        return sqlite3_value_dup(value);
    }
    marked = MarkedCall(db, call);
    if (marked == NULL) {
        /* Nothing would ever name the file again, so it is deleted, while call still holds its
           name. */
        RemoveCalledFile(call);
        sqlite3_free(call);
        return sqlite3_value_dup(value);
    }
    sqlite3_free(call);
    return marked;
}

int kvxBindRecoveredValue(sqlite3_stmt *statement, int index, sqlite3_value *value) {
    char *call;
    if (sqlite3_value_subtype(value) != KVX_KEPT_SUBTYPE || sqlite3_value_type(value) != SQLITE_TEXT) {
        return sqlite3_bind_value(statement, index, value);
    }
    /* The statement gets a copy of its own, which it frees with sqlite3_free, so value may be
       freed before the statement runs. */
    call = sqlite3_mprintf("%s", (const char *)sqlite3_value_text(value));
    if (call == NULL) {
        return SQLITE_NOMEM;
    }
    return sqlite3_bind_pointer(statement, index, call, kKeptPointerType, sqlite3_free);
}

/* An ordinary parameter has no pointer of this type and gives NULL, even a text of the collection
   that reads like a call. That lets the INSERT tell the two apart. */
void kvxKeptFunction(sqlite3_context *context, int argc, sqlite3_value **argv) {
    const char *call = (const char *)sqlite3_value_pointer(argv[0], kKeptPointerType);
    (void)argc;
    if (call == NULL) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_text(context, call, -1, SQLITE_TRANSIENT);
    }
}
