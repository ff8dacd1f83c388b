#pragma once

#include <functional>
#include <string>

#include "repair/pages/WalBelonging.h"
#include "repair/pages/JournalBelonging.h"
#include "repair/base/Outcome.h"
#include "repair/shell/RunFolder.h"

// Told how many bytes of the collection file are copied, of how many; false stops the copy.
using CopyProgress = std::function<bool(unsigned long long copied, unsigned long long total)>;

// A private copy of a collection file and of its journal files (-journal, -wal, -shm) in the
// run folder. The shell reads the copy: opening a database rolls a hot journal back into it or
// checkpoints a WAL file into it, and that must never happen to the user's file. A -journal or
// -wal that exists but cannot be copied stops the repair: without it the copy would hold
// half-written pages as if they were the collection. A -shm is only an index of the -wal,
// which SQLite rebuilds when it is missing.
class CollectionSnapshot {
public:
    CollectionSnapshot() = default;
    ~CollectionSnapshot() { Remove(); }
    CollectionSnapshot(const CollectionSnapshot&) = delete;
    CollectionSnapshot& operator=(const CollectionSnapshot&) = delete;

    // A copy stopped through progress fails with Cancelled. name: the copy's name in the run
    // folder.
    Outcome Create(const RunFolder& folder, const std::wstring& inputPath,
                   const CopyProgress& progress = nullptr, const wchar_t* name = DatabaseName());
    // The copy's full path, for reading its bytes.
    const std::wstring& Path() const { return databasePath_; }
    // Its name inside the run folder, which is the shell's current directory: how every shell
    // opens it.
    const std::wstring& Name() const { return name_; }
    // The size of the copy of the collection file.
    unsigned long long Size() const { return size_; }
    // Whether the -wal copied with it can be its own log. Another database's is set aside:
    // the copy has none then.
    WalFit Wal() const { return walFit_; }
    // Takes the copied -wal (and its index) away from the copy, as another database's log;
    // false where it could not be removed.
    [[nodiscard]] bool SetAsideWal();
    // Settles a -wal in doubt as the collection's own.
    void KeepWal() { walFit_ = WalFit::Fits; }
    // Whether the hot -journal copied with it can be its own. Another database's is set aside:
    // SQLite would roll it back into the copy.
    JournalFit Journal() const { return journalFit_; }
    [[nodiscard]] bool SetAsideJournal();
    void KeepJournal() { journalFit_ = JournalFit::Fits; }

    // Keeps the copied -wal and -journal under other names as well, for the older copies of
    // pages they hold: the first shell to open the copy applies them and deletes them. False
    // where they could not be kept; the repair does without them then.
    bool KeepJournalFiles();
    std::wstring KeptWalPath() const { return databasePath_ + L".older-wal"; }
    std::wstring KeptJournalPath() const { return databasePath_ + L".older-journal"; }

    // The names a copy is made under: plain names that need no quoting anywhere.
    static const wchar_t* DatabaseName() { return L"collection.kvx"; }
    // The same for a second collection whose definitions stand in for lost ones.
    static const wchar_t* ModelName() { return L"model.kvx"; }

    // Deletes the copy early, so that the space is free while the result is built.
    void Remove();

private:
    std::wstring databasePath_;
    std::wstring name_;
    unsigned long long size_ = 0;
    WalFit walFit_ = WalFit::NoLog;
    JournalFit journalFit_ = JournalFit::NoHotJournal;
};
