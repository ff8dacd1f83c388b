#include "RunFolder.h"

#include <windows.h>

#include "Nonce.h"
#include "repair/DatabaseFiles.h"
#include "repair/FileErrors.h"
#include "repair/RepairMessages.h"
#include "winkit/File.h"

namespace {

constexpr wchar_t kFolderPrefix[] = L"KvxRepair-";
constexpr std::size_t kFolderIdLength = 32;
constexpr wchar_t kRecordName[] = L"outside.txt";

bool IsHexDigits(const std::wstring& text) {
    return !text.empty() && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

bool IsRunFolderName(const std::wstring& name) {
    const std::size_t prefix = sizeof(kFolderPrefix) / sizeof(wchar_t) - 1;
    return name.size() == prefix + kFolderIdLength && name.compare(0, prefix, kFolderPrefix) == 0 &&
           IsHexDigits(name.substr(prefix));
}

// A repair holds its folder with a write access (adding files) and without delete sharing: while
// it does, nobody can delete or rename the folder. The sweep claims a folder with a read
// access that shares only reading, which fails while the repair holds it and makes the
// repair's own hold fail if the sweep came first. Listing the folder only reads, so the sweep
// can still list and empty what it claimed.
winkit::Handle HoldFolder(const std::wstring& path) {
    return winkit::Handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

winkit::Handle ClaimFolder(const std::wstring& path) {
    return winkit::Handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
}

void DeleteFilesIn(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::wstring path = folder + L"\\" + entry.cFileName;
            // A file that stays is found again by the sweep of a later start.
            ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(path.c_str());
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

std::wstring ReadRecord(const std::wstring& folder) {
    winkit::File record;
    if (!record.OpenForReading(folder + L"\\" + kRecordName)) {
        return {};
    }
    std::wstring path(MAX_PATH * 4, L'\0');
    std::size_t read = record.Read(path.data(), path.size() * sizeof(wchar_t));
    path.resize(read / sizeof(wchar_t));
    return path;
}

}  // namespace

bool IsUnfinishedResultName(const std::wstring& path) {
    const std::wstring marker = L"_fixing-";
    const std::wstring extension = L".tmp";
    std::wstring::size_type at = path.rfind(marker);
    std::wstring::size_type lastSeparator = path.find_last_of(L"\\/");
    if (at == std::wstring::npos || (lastSeparator != std::wstring::npos && at < lastSeparator) ||
        path.size() != at + marker.size() + 8 + extension.size()) {
        return false;
    }
    return IsHexDigits(path.substr(at + marker.size(), 8)) &&
           path.compare(path.size() - extension.size(), extension.size(), extension) == 0;
}

RunFolder::RunFolder(RunFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
}

RunFolder& RunFolder::operator=(RunFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        other.path_.clear();
    }
    return *this;
}

Outcome RunFolder::Create(const std::wstring& tempDirectory) {
    Remove();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring id = MakeNonce();
        if (id.size() != kFolderIdLength) {
            break;
        }
        std::wstring path = tempDirectory + kFolderPrefix + id;
        // Made fresh: a folder of that name that exists already belongs to somebody else.
        if (!::CreateDirectoryW(path.c_str(), nullptr)) {
            DWORD error = ::GetLastError();
            if (error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return Outcome::Fail(Failure::CannotStart,
                                 IsDiskFull(error) ? kNoTempSpaceDetail : kNoRunFolderDetail);
        }
        lock_ = HoldFolder(path);
        if (!lock_.IsOpen()) {
            // The sweep of another start claimed the folder in the moment before it was held;
            // that sweep removes it. Take another name.
            continue;
        }
        path_ = path;
        return Outcome::Ok();
    }
    return Outcome::Fail(Failure::CannotStart, kNoRunFolderDetail);
}

bool RunFolder::RecordOutsideFile(const std::wstring& path) {
    if (path_.empty() || !IsUnfinishedResultName(path)) {
        return false;
    }
    winkit::File record;
    if (!record.CreateForWriting(PathOf(kRecordName))) {
        return false;
    }
    bool written = record.Write(path.data(), path.size() * sizeof(wchar_t));
    return record.Close() && written;
}

void RunFolder::Remove() {
    if (path_.empty()) {
        return;
    }
    lock_.Close();
    DeleteFilesIn(path_);
    // A folder that cannot go now is left to the sweep of a later start.
    ::RemoveDirectoryW(path_.c_str());
    path_.clear();
}

void RunFolder::RemoveAbandoned(const std::wstring& tempDirectory) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((tempDirectory + kFolderPrefix + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsRunFolderName(entry.cFileName)) {
            continue;
        }
        std::wstring folder = tempDirectory + entry.cFileName;
        winkit::Handle claim = ClaimFolder(folder);
        if (!claim.IsOpen()) {
            continue;
        }
        std::wstring outside = ReadRecord(folder);
        if (IsUnfinishedResultName(outside)) {
            DeleteDatabaseFiles(outside);
        }
        DeleteFilesIn(folder);
        // Removing needs delete access, which the claim does not share. Once emptied, nothing
        // can bring the folder back into use: its repair has ended and no new one takes an
        // existing name.
        claim.Close();
        // A folder that cannot go now is found again by the next start's sweep.
        ::RemoveDirectoryW(folder.c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}
