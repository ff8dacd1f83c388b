// The two shells alone: the export's standard output piped straight into the rebuild's
// standard input, with the repair's own options, and nothing else (no copy of the collection,
// no relay, no checks). What a repair could take at best with these two shells.
#include <windows.h>

#include <cstdio>
#include <string>

#include "repair/shell/ChildProcess.h"
#include "repair/shell/Job.h"
#include "repair/shell/Pipe.h"
#include "repair/shell/ShellQuery.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: shells_floor SHELL.exe DATABASE NEW_DATABASE\n");
        return 2;
    }
    std::wstring shell = argv[1];
    Job job;
    Pipe stream;
    winkit::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    if (!job.Create() || !stream.Create(1 << 20) || !nul.IsOpen()) {
        return 1;
    }
    ChildProcess rebuild;
    ChildProcess exporter;
    bool started =
        rebuild.Start(job, shell,
                      std::wstring(L"-safe -batch -cmd \"PRAGMA synchronous=OFF; "
                                   L"PRAGMA page_size=8192;\" \"") + argv[3] + L"\"",
                      L"", ChildStdio{stream.read.Get(), nul.Get(), nul.Get()}) &&
        exporter.Start(job, shell,
                       std::wstring(L"-safe -batch ") + kMappedReading + L"\"" + argv[2] +
                           L"\" .dump",
                       L"", ChildStdio{nul.Get(), stream.write.Get(), nul.Get()});
    stream.read.Close();
    stream.write.Close();
    if (!started) {
        return 1;
    }
    DWORD exported = exporter.Wait();
    DWORD rebuilt = rebuild.Wait();
    return exported == 0 && rebuilt == 0 ? 0 : 1;
}
