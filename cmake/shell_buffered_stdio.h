/* Force-included into the SQLite shell's source only. The shell writes its output with
 * vfprintf; under some C runtimes (Wine's msvcrt among them) vfprintf hands every call to the
 * system on its own, whatever buffer the stream has, so a dump reaches a pipe one row at a
 * time. fwrite does use the stream's buffer: format first, then write. */
#ifndef KVX_SHELL_BUFFERED_STDIO_H
#define KVX_SHELL_BUFFERED_STDIO_H

#include <stdarg.h>
#include <stdio.h>

int kvx_buffered_vfprintf(FILE *stream, const char *format, va_list arguments);

#define vfprintf kvx_buffered_vfprintf

#endif
