#include "DatabaseFiles.h"

#include <windows.h>

void DeleteDatabaseFiles(const std::wstring& path) {
    for (const wchar_t* suffix : {L"", L"-journal", L"-wal", L"-shm"}) {
        ::DeleteFileW((path + suffix).c_str());
    }
}
