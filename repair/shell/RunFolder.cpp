#include "RunFolder.h"

#include <windows.h>

#include <vector>

#include "Nonce.h"
#include "repair/base/DatabaseFiles.h"
#include "repair/base/FileErrors.h"
#include "repair/base/RepairMessages.h"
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
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
}

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Removes a link as itself, never what it points at: through a handle to the link, where the
// platform can open one. Where it cannot (some Windows layers open the target whatever they are
// asked), the link stays; a link costs nothing, what it points at may be the user's.
void RemoveLink(const std::wstring& path) {
    winkit::Handle link(::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                      nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!link.IsOpen() || !::GetFileInformationByHandle(link.Get(), &information) ||
        !IsLink(information.dwFileAttributes)) {
        return;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(link.Get(), FileDispositionInfo, &disposition,
                                 sizeof(disposition));
}

std::wstring FinalPathOf(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                   static_cast<DWORD>(buffer.size()), 0);
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
    return {};
}

bool SamePath(const std::wstring& first, const std::wstring& second) {
    return !first.empty() &&
           ::CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                  static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

// Opens an entry of a folder being emptied as itself, or not at all: some Windows layers show a
// link as a plain file or folder and open what it points at, which the final path then tells.
winkit::Handle OpenOwnEntry(const std::wstring& path, const std::wstring& expectedFinalPath,
                            DWORD access) {
    winkit::Handle entry(::CreateFileW(
        path.c_str(), access | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!entry.IsOpen() || !::GetFileInformationByHandle(entry.Get(), &information) ||
        IsLink(information.dwFileAttributes) ||
        !SamePath(FinalPathOf(entry.Get()), expectedFinalPath)) {
        return {};
    }
    return entry;
}

void DeleteThrough(const winkit::Handle& entry) {
    // A read-only file cannot be marked for deletion.
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(entry.Get(), FileBasicInfo, &basic, sizeof(basic)) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        ::SetFileInformationByHandle(entry.Get(), FileBasicInfo, &basic, sizeof(basic));
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    ::SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &disposition,
                                 sizeof(disposition));
}

// Empties a folder (whose final path is given) and the folders below it. A link or junction
// inside is removed as itself or left alone, never entered or followed: the sweep must not reach
// past a run folder, whoever put the link there. Anything that stays is found again by the
// sweep of a later start.
void DeleteTree(const std::wstring& folder, const std::wstring& folderFinalPath) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring path = folder + L"\\" + name;
        if (IsLink(entry.dwFileAttributes)) {
            RemoveLink(path);
            continue;
        }
        const std::wstring finalPath = folderFinalPath + L"\\" + name;
        const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder is only looked at: a handle with delete access would keep its listing out.
        winkit::Handle own =
            OpenOwnEntry(path, finalPath, isFolder ? 0 : DELETE | FILE_WRITE_ATTRIBUTES);
        if (!own.IsOpen()) {
            continue;
        }
        if (isFolder) {
            own.Close();
            DeleteTree(path, finalPath);
            // Removing a folder never reaches past a link that took its place meanwhile: a
            // link is removed as itself, or not at all. A folder that stays keeps its run
            // folder for the sweep of a later start.
            ::RemoveDirectoryW(path.c_str());
        } else {
            DeleteThrough(own);
        }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}

// Whether the claimed folder is a folder of its own and not a link to one: the claim opens the
// entry itself, so that a link shows as what it is.
bool IsPlainFolder(const winkit::Handle& claim) {
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileInformationByHandle(claim.Get(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !IsLink(information.dwFileAttributes);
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
    const std::wstring finalPath = FinalPathOf(lock_.Get());
    lock_.Close();
    DeleteTree(path_, finalPath);
    // A folder that cannot go now is left to the sweep of a later start.
    ::RemoveDirectoryW(path_.c_str());
    path_.clear();
}

void RunFolder::RemoveAbandoned(const std::wstring& tempDirectory) {
    winkit::Handle temp(::CreateFileW(tempDirectory.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::wstring tempFinalPath = temp.IsOpen() ? FinalPathOf(temp.Get()) : std::wstring();
    while (!tempFinalPath.empty() && tempFinalPath.back() == L'\\') {
        tempFinalPath.pop_back();
    }
    if (tempFinalPath.empty()) {
        return;
    }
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
        if (IsLink(entry.dwFileAttributes)) {
            // No repair makes a link: somebody else aimed it, maybe at the user's files.
            RemoveLink(folder);
            continue;
        }
        winkit::Handle claim = ClaimFolder(folder);
        const std::wstring finalPath =
            claim.IsOpen() ? FinalPathOf(claim.Get()) : std::wstring();
        if (!claim.IsOpen() || !IsPlainFolder(claim) ||
            !SamePath(finalPath, tempFinalPath + L"\\" + entry.cFileName)) {
            continue;
        }
        std::wstring outside = ReadRecord(folder);
        if (IsUnfinishedResultName(outside)) {
            DeleteDatabaseFiles(outside);
        }
        DeleteTree(folder, finalPath);
        // Removing needs delete access, which the claim does not share. Once emptied, nothing
        // can bring the folder back into use: its repair has ended and no new one takes an
        // existing name.
        claim.Close();
        // A folder that cannot go now is found again by the next start's sweep.
        ::RemoveDirectoryW(folder.c_str());
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
}
