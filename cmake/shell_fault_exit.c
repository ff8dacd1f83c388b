/* Linked into the SQLite shell: a shell that faults ends at once, with the fault's code as its
 * exit code. Without this, Windows Error Reporting, or Wine's debugger, holds the faulted shell
 * open behind a dialog that nobody sees (the shell runs hidden), and the repair that waits for
 * its output waits for ever. The filter runs before either of them is asked. */
#include <windows.h>

static LONG WINAPI EndOnFault(EXCEPTION_POINTERS *fault) {
    TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

static void __attribute__((constructor)) EndOnAnyFault(void) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndOnFault);
}
