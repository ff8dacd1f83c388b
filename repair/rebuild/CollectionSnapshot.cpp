#include "CollectionSnapshot.h"

#include <windows.h>

#include <vector>

#include "repair/base/DatabaseFiles.h"
#include "repair/base/FileErrors.h"
#include "winkit/File.h"
#include "winkit/Handle.h"

namespace {

struct Companion {
    const wchar_t* suffix;
    bool required;
};

const Companion kCompanions[] = {{L"-journal", true}, {L"-wal", true}, {L"-shm", false}};

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
           !IsMissing(::GetLastError());
}

Outcome CannotRead(DWORD error) {
    if (IsMissing(error)) {
        return Outcome::Fail(Failure::CollectionMissing);
    }
    if (IsInUse(error)) {
        return Outcome::Fail(Failure::CollectionInUse);
    }
    return Outcome::Fail(Failure::CollectionUnreadable);
}

Outcome CannotWrite(DWORD error) {
    return Outcome::Fail(IsDiskFull(error) ? Failure::TempDiskFull : Failure::CannotStart,
                         IsDiskFull(error) ? L"" : L"the copy of the collection could not be made");
}

// Copies a file in pieces, telling progress after each and stopping when told to. (The system's
// copy does not tell its progress under every Windows layer.) Sharing everything: the copy must
// work while Korvanel has the collection open, as long as it lets others read.
Outcome CopyFileChecked(const std::wstring& source, const std::wstring& target,
                        const CopyProgress& progress, unsigned long long& size) {
    winkit::Handle in(::CreateFileW(source.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER total{};
    if (!in.IsOpen() || !::GetFileSizeEx(in.Get(), &total)) {
        return CannotRead(::GetLastError());
    }
    winkit::Handle out(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.IsOpen()) {
        return CannotWrite(::GetLastError());
    }
    std::vector<char> buffer(1 << 20);
    unsigned long long copied = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(in.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return CannotRead(::GetLastError());
        }
        if (read == 0) {
            break;
        }
        if (!winkit::WriteAll(out.Get(), buffer.data(), read)) {
            return CannotWrite(::GetLastError());
        }
        copied += read;
        if (progress && !progress(copied, static_cast<unsigned long long>(total.QuadPart))) {
            return Outcome::Fail(Failure::Cancelled);
        }
    }
    if (!out.Close()) {
        return CannotWrite(::GetLastError());
    }
    size = copied;
    return Outcome::Ok();
}

}  // namespace

Outcome CollectionSnapshot::Create(const RunFolder& folder, const std::wstring& inputPath,
                                   const CopyProgress& progress, const wchar_t* name) {
    Remove();
    databasePath_ = folder.PathOf(name);
    name_ = name;
    if (Outcome copied = CopyFileChecked(inputPath, databasePath_, progress, size_); !copied) {
        return copied;
    }
    for (const Companion& companion : kCompanions) {
        std::wstring source = inputPath + companion.suffix;
        if (!Exists(source)) {
            continue;
        }
        unsigned long long ignored = 0;
        Outcome copied =
            CopyFileChecked(source, databasePath_ + companion.suffix, nullptr, ignored);
        if (copied.failure() == Failure::TempDiskFull) {
            return copied;
        }
        if (!copied && companion.required) {
            return Outcome::Fail(Failure::JournalUnreadable, source);
        }
    }
    // A database in WAL mode may keep everything in its -wal until the first checkpoint.
    WIN32_FILE_ATTRIBUTE_DATA wal{};
    const bool walHoldsData =
        ::GetFileAttributesExW((databasePath_ + L"-wal").c_str(), GetFileExInfoStandard, &wal) &&
        (wal.nFileSizeLow != 0 || wal.nFileSizeHigh != 0);
    if (size_ == 0 && !walHoldsData) {
        return Outcome::Fail(Failure::CollectionEmpty);
    }
    walFit_ = ReadWalFit(databasePath_);
    if (IsForeignLog(walFit_) && !SetAsideWal()) {
        return Outcome::Fail(Failure::CannotStart, L"the copy of the collection could not be made");
    }
    journalFit_ = ReadJournalFit(databasePath_);
    if (journalFit_ == JournalFit::AnotherDatabase && !SetAsideJournal()) {
        return Outcome::Fail(Failure::CannotStart, L"the copy of the collection could not be made");
    }
    return Outcome::Ok();
}

bool CollectionSnapshot::SetAsideJournal() {
    // What counts is that it is gone afterwards.
    ::DeleteFileW((databasePath_ + L"-journal").c_str());
    journalFit_ = JournalFit::AnotherDatabase;
    return !Exists(databasePath_ + L"-journal");
}

bool CollectionSnapshot::SetAsideWal() {
    // SQLite would take its pages for the collection's; with its index, it goes. Only the -wal
    // matters: without one, SQLite rebuilds an -shm it finds. What counts is that it is gone
    // afterwards, however the deletions went.
    ::DeleteFileW((databasePath_ + L"-wal").c_str());
    ::DeleteFileW((databasePath_ + L"-shm").c_str());
    walFit_ = WalFit::AnotherDatabase;
    return !Exists(databasePath_ + L"-wal");
}

bool CollectionSnapshot::KeepJournalFiles() {
    bool kept = true;
    for (const auto& [suffix, keptPath] : {std::pair<const wchar_t*, std::wstring>{L"-wal", KeptWalPath()},
                                           {L"-journal", KeptJournalPath()}}) {
        const std::wstring copied = databasePath_ + suffix;
        if (Exists(copied)) {
            unsigned long long size = 0;
            kept = CopyFileChecked(copied, keptPath, nullptr, size) && kept;
        }
    }
    return kept;
}

void CollectionSnapshot::Remove() {
    if (databasePath_.empty()) {
        return;
    }
    // What cannot be deleted here goes with the run folder.
    DeleteDatabaseFiles(databasePath_);
    ::DeleteFileW(KeptWalPath().c_str());
    ::DeleteFileW(KeptJournalPath().c_str());
    databasePath_.clear();
}
