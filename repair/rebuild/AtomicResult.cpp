#include "AtomicResult.h"

#include <windows.h>

#include <vector>

#include "repair/base/DatabaseFiles.h"
#include "repair/base/FileErrors.h"
#include "repair/shell/Nonce.h"
#include "winkit/Handle.h"

namespace {

Outcome EarlierResultFailure(const std::wstring& fixedPath, DWORD error) {
    DWORD attributes = ::GetFileAttributesW(fixedPath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return Outcome::Fail(Failure::EarlierResultIsFolder, fixedPath);
        }
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            return Outcome::Fail(Failure::EarlierResultReadOnly, fixedPath);
        }
    }
    if (IsDiskFull(error)) {
        return Outcome::Fail(Failure::TargetDiskFull);
    }
    if (IsInUse(error) || (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES)) {
        return Outcome::Fail(Failure::EarlierResultInUse, fixedPath);
    }
    return Outcome::Fail(Failure::TargetFolderNotWritable);
}

Outcome CheckEarlierFile(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Outcome::Ok();
    }
    // Windows refuses to replace a read-only file; other layers would replace it, but the user
    // made it read-only to keep it.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
        return EarlierResultFailure(path, ERROR_ACCESS_DENIED);
    }
    // Replacing needs delete access, which a program holding the file open without delete
    // sharing denies.
    winkit::Handle probe(::CreateFileW(path.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.IsOpen()) {
        return EarlierResultFailure(path, ::GetLastError());
    }
    return Outcome::Ok();
}

constexpr int kMoveAttempts = 5;
constexpr DWORD kMoveRetryMs = 100;

bool FolderExists(const std::wstring& filePath) {
    const std::size_t separator = filePath.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return false;
    }
    DWORD attributes = ::GetFileAttributesW(filePath.substr(0, separator + 1).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

Outcome CheckEarlierResult(const std::wstring& fixedPath) {
    if (Outcome file = CheckEarlierFile(fixedPath); !file) {
        return file;
    }
    for (const wchar_t* suffix : kCompanionSuffixes) {
        if (Outcome companion = CheckEarlierFile(fixedPath + suffix); !companion) {
            return companion;
        }
    }
    return Outcome::Ok();
}

Outcome AtomicResult::Create(const RepairPaths& paths, RunFolder& folder) {
    Discard();
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring path = UnfinishedResultPath(paths, MakeNonce().substr(0, 8));
        if (!folder.RecordOutsideFile(path)) {
            return Outcome::Fail(Failure::TempDiskFull);
        }
        // CREATE_NEW: a file of that name is somebody else's and stays as it is. An empty file
        // is an empty database to SQLite.
        winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.IsOpen()) {
            path_ = path;
            return Outcome::Ok();
        }
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            continue;
        }
        if (IsDiskFull(error)) {
            return Outcome::Fail(Failure::TargetDiskFull);
        }
        // Some layers say "not found" for a name their file system cannot hold; in a folder
        // that exists, that is all it can mean.
        if (error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME ||
            (IsMissing(error) && FolderExists(path))) {
            return Outcome::Fail(Failure::NameTooLong);
        }
        return Outcome::Fail(Failure::TargetFolderNotWritable);
    }
    return Outcome::Fail(Failure::TargetFolderNotWritable);
}

bool AtomicResult::Vanished() const {
    return !path_.empty() && ::GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES &&
           IsMissing(::GetLastError());
}

AtomicResult& AtomicResult::operator=(AtomicResult&& other) noexcept {
    if (this != &other) {
        Discard();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

Outcome AtomicResult::Commit(const std::wstring& targetPath) {
    // The rebuild ran with synchronous off: nothing has forced its data to disk yet.
    {
        winkit::Handle file(::CreateFileW(path_.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsOpen() || !::FlushFileBuffers(file.Get())) {
            DWORD error = ::GetLastError();
            return Outcome::Fail(IsDiskFull(error) ? Failure::TargetDiskFull
                                                   : Failure::TargetFolderNotWritable);
        }
    }
    // Another repair of the same collection may be replacing the same file this very moment, or
    // have it open to check it; that passes. A program that holds it keeps holding it.
    Outcome moved;
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        moved = MoveOnto(targetPath);
        if (moved || moved.failure() != Failure::EarlierResultInUse) {
            break;
        }
        ::Sleep(kMoveRetryMs * attempt);
    }
    return moved;
}

Outcome AtomicResult::MoveOnto(const std::wstring& targetPath) {
    if (Outcome earlier = CheckEarlierResult(targetPath); !earlier) {
        return earlier;
    }
    // The companions of the earlier file belong to it alone: the new file must never be opened
    // with them. They go under the new file's own companion names, which the run folder's
    // record covers, and come back if the move fails.
    std::vector<const wchar_t*> setAside;
    auto restore = [&] {
        for (const wchar_t* suffix : setAside) {
            (void)::MoveFileExW((path_ + suffix).c_str(), (targetPath + suffix).c_str(), 0);
        }
    };
    for (const wchar_t* suffix : kCompanionSuffixes) {
        if (!Exists(targetPath + suffix)) {
            continue;
        }
        // Nothing has the new file open: a companion of its own name is a leftover. One that
        // cannot go makes the move below fail, which is reported.
        ::DeleteFileW((path_ + suffix).c_str());
        if (!::MoveFileExW((targetPath + suffix).c_str(), (path_ + suffix).c_str(), 0)) {
            DWORD error = ::GetLastError();
            restore();
            return EarlierResultFailure(targetPath + suffix, error);
        }
        setAside.push_back(suffix);
    }
    if (!::MoveFileExW(path_.c_str(), targetPath.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = ::GetLastError();
        restore();
        return EarlierResultFailure(targetPath, error);
    }
    for (const wchar_t* suffix : setAside) {
        // One that cannot go now is removed with the unfinished file's other traces by a
        // later start's sweep; it no longer lies beside the result.
        ::DeleteFileW((path_ + suffix).c_str());
    }
    path_.clear();
    return Outcome::Ok();
}

void AtomicResult::Discard() {
    if (path_.empty()) {
        return;
    }
    // A file that cannot be deleted now is found again through the run folder's record by the
    // sweep of a later start.
    DeleteDatabaseFiles(path_);
    path_.clear();
}
