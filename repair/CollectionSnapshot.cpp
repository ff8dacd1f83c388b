/*
 * Copies a collection and its journal files into the run folder and deletes the copies again. Each
 * companion gets the copy's name plus its own suffix, because SQLite finds it by that name.
 * databasePath_ alone records what Remove has to delete.
 */
#include "CollectionSnapshot.h"

#include <windows.h>

#include "FileErrors.h"

namespace {

struct Companion {
    const wchar_t* suffix;
    // A failed copy of a required companion ends Create; for the others only a full disk does.
    // SQLite can rebuild -shm from the -wal.
    bool required;
};

const Companion kCompanions[] = {{L"-journal", true}, {L"-wal", true}, {L"-shm", false}};

// A file whose attributes cannot be read for another reason than absence counts as existing, so
// the copy is tried and its error seen.
bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
           !IsMissing(::GetLastError());
}

}  // namespace

Outcome CollectionSnapshot::Create(const RunFolder& folder, const std::wstring& inputPath) {
    Remove();
    // Set before copying, so that Remove also finds what a failed Create left behind.
    databasePath_ = folder.PathOf(DatabaseName());
    if (!::CopyFileW(inputPath.c_str(), databasePath_.c_str(), TRUE)) {
        DWORD error = ::GetLastError();
        if (IsMissing(error)) {
            return Outcome::Fail(Failure::CollectionMissing);
        }
        if (IsInUse(error)) {
            return Outcome::Fail(Failure::CollectionInUse);
        }
        if (IsDiskFull(error)) {
            return Outcome::Fail(Failure::TempDiskFull);
        }
        return Outcome::Fail(Failure::CollectionUnreadable);
    }
    for (const Companion& companion : kCompanions) {
        std::wstring source = inputPath + companion.suffix;
        if (!Exists(source)) {
            continue;
        }
        if (!::CopyFileW(source.c_str(), (databasePath_ + companion.suffix).c_str(), TRUE)) {
            DWORD error = ::GetLastError();
            if (IsDiskFull(error)) {
                return Outcome::Fail(Failure::TempDiskFull);
            }
            if (companion.required) {
                return Outcome::Fail(Failure::JournalUnreadable, source);
            }
        }
    }
    return Outcome::Ok();
}

void CollectionSnapshot::Remove() {
    if (databasePath_.empty()) {
        return;
    }
    // What cannot be deleted here goes with the run folder.
    for (const wchar_t* suffix : {L"", L"-journal", L"-wal", L"-shm"}) {
        ::DeleteFileW((databasePath_ + suffix).c_str());
    }
    databasePath_.clear();
}
