/* Linked into the SQLite shell: makes its standard streams fast for large amounts of SQL.
 * - Standard output and input become binary streams with 1 MiB buffers, set before main runs.
 *   In text mode the Microsoft runtime turns each line feed into CR LF in small pieces and
 *   hands every piece to WriteFile on its own; in binary mode every CR in the output is one of
 *   the collection's own, and the rebuild keeps it. In text mode a 0x1A byte would also end the
 *   input early, and CR LF would reach the reader as LF.
 * - kvx_buffered_vfprintf stands in for vfprintf (see shell_buffered_stdio.h), so that what
 *   the shell prints goes through those buffers. Every read or write of a pipe costs far more
 *   than the bytes in it. */
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void __attribute__((constructor)) FastStandardStreams(void) {
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, NULL, _IOFBF, 1 << 20);
    _setmode(_fileno(stdin), _O_BINARY);
    setvbuf(stdin, NULL, _IOFBF, 1 << 20);
}

int kvx_buffered_vfprintf(FILE *stream, const char *format, va_list arguments) {
    va_list measuring;
    va_copy(measuring, arguments);
    int length = _vscprintf(format, measuring);
    va_end(measuring);
    if (length < 0) {
        return length;
    }
    char small[1024];
    char *text = length < (int)sizeof(small) ? small : malloc((size_t)length + 1);
    if (text == NULL) {
        return -1;
    }
    _vsnprintf(text, (size_t)length + 1, format, arguments);
    size_t written = fwrite(text, 1, (size_t)length, stream);
    if (text != small) {
        free(text);
    }
    return written == (size_t)length ? length : -1;
}
