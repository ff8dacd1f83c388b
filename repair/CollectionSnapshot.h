#pragma once

#include <string>

// A private copy of a collection file and of its journal files (-journal, -wal, -shm), in a
// folder of its own inside the temporary directory. The shell reads the copy: opening a database
// rolls a hot journal back into it or checkpoints a WAL file into it, and that must never happen
// to the user's file. The folder and everything in it go when the snapshot does.
class CollectionSnapshot {
public:
    CollectionSnapshot() = default;
    ~CollectionSnapshot() { Remove(); }
    CollectionSnapshot(const CollectionSnapshot&) = delete;
    CollectionSnapshot& operator=(const CollectionSnapshot&) = delete;

    // False when the folder cannot be made or the collection file cannot be copied.
    bool Create(const std::wstring& tempDirectory, const std::wstring& inputPath);
    const std::wstring& DatabasePath() const { return databasePath_; }
    void Remove();

private:
    std::wstring folder_;
    std::wstring databasePath_;
};
