#include "DatabaseFiles.h"

#include <windows.h>

void DeleteDatabaseFiles(const std::wstring& path) {
    for (const wchar_t* suffix : {L"", L"-journal", L"-wal", L"-shm"}) {
        // Most of these do not exist; one that cannot go is found again later (see the header).
        ::DeleteFileW((path + suffix).c_str());
    }
}
