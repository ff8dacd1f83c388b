#include "CollectionSnapshot.h"

#include <windows.h>

#include "repair/shell/Nonce.h"

namespace {

const wchar_t* const kCompanionSuffixes[] = {L"-journal", L"-wal", L"-shm"};

}  // namespace

bool CollectionSnapshot::Create(const std::wstring& tempDirectory, const std::wstring& inputPath) {
    Remove();
    std::wstring folder = tempDirectory + L"KvxRepair-" + MakeNonce().substr(0, 16);
    if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
        return false;
    }
    folder_ = folder;
    // A plain name: the shell gets a path without apostrophes or unusual characters.
    databasePath_ = folder_ + L"\\collection.kvx";
    if (!::CopyFileW(inputPath.c_str(), databasePath_.c_str(), TRUE)) {
        return false;
    }
    for (const wchar_t* suffix : kCompanionSuffixes) {
        std::wstring companion = inputPath + suffix;
        if (::GetFileAttributesW(companion.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ::CopyFileW(companion.c_str(), (databasePath_ + suffix).c_str(), TRUE);
        }
    }
    return true;
}

void CollectionSnapshot::Remove() {
    if (folder_.empty()) {
        return;
    }
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder_ + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                std::wstring path = folder_ + L"\\" + entry.cFileName;
                ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder_.c_str());
    folder_.clear();
    databasePath_.clear();
}
