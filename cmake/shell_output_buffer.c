/* Linked into the SQLite shell: runs before its main and makes standard output a binary stream
 * with a 1 MiB buffer. In text mode the Microsoft runtime turns each line feed into CR LF in
 * small pieces and hands every piece to WriteFile on its own, so a large dump reaches a pipe
 * in hundreds of thousands of writes; each write to a pipe costs far more than the bytes in it.
 * Binary output differs only in the CR before each LF, which the repair removes anyway. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

static void __attribute__((constructor)) FastStandardOutput(void) {
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, NULL, _IOFBF, 1 << 20);
}
