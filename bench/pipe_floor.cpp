// The cost of reading the shell's dump through a pipe, alone: runs the shell's .dump with the
// repair's own arguments through the same runner the repair uses, and writes the bytes
// unchanged to a file.
#include <cstdio>

#include "repair/shell/ShellQuery.h"
#include "repair/shell/ToolRunner.h"
#include "winkit/File.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pipe_floor SHELL.exe DATABASE OUTPUT\n");
        return 2;
    }
    winkit::File output;
    if (!output.CreateForWriting(argv[3])) {
        std::fprintf(stderr, "cannot create the output file\n");
        return 1;
    }
    bool written = true;
    ToolRun run = RunAndStream(argv[1],
                               std::wstring(L"-safe -batch ") + kMappedReading + L"\"" + argv[2] +
                                   L"\" .dump",
                               [&](const char* bytes, std::size_t size) {
                                   written = output.Write(bytes, size) && written;
                               });
    return run.started && run.exitCode == 0 && written && output.Close() ? 0 : 1;
}
