#include "DatabaseFiles.h"

#include <windows.h>

void DeleteDatabaseFiles(const std::wstring& path) {
    // Most of these do not exist; one that cannot go is found again later (see the header), so
    // no result here changes anything.
    ::DeleteFileW(path.c_str());
    for (const wchar_t* suffix : kCompanionSuffixes) {
        ::DeleteFileW((path + suffix).c_str());
    }
}
