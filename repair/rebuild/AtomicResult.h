#pragma once

#include <string>

#include "repair/base/Outcome.h"
#include "repair/base/RepairPaths.h"
#include "repair/shell/RunFolder.h"

// Whether an earlier repaired file at the fixed path, and each -journal, -wal or -shm beside it,
// could be replaced or removed at the end: not a folder, not read-only, not held open by
// another program. Asked before the work starts, so that the user learns it at once and not
// after a long repair.
Outcome CheckEarlierResult(const std::wstring& fixedPath);

// The new repaired file while it is built: an empty file made next to the fixed path under a
// name of its own, which the rebuild fills. Only Commit puts it in the fixed path's place, in
// one move, after its data is on disk; until then an earlier repaired file stays as it is.
// Without a commit the file and the journal files SQLite made beside it are deleted.
class AtomicResult {
public:
    AtomicResult() = default;
    ~AtomicResult() { Discard(); }
    AtomicResult(AtomicResult&& other) noexcept : path_(std::move(other.path_)) {
        other.path_.clear();
    }
    AtomicResult& operator=(AtomicResult&& other) noexcept;
    AtomicResult(const AtomicResult&) = delete;
    AtomicResult& operator=(const AtomicResult&) = delete;

    // The run folder records the file before it exists, so that a sweep after a crash finds it.
    Outcome Create(const RepairPaths& paths, RunFolder& folder);
    const std::wstring& Path() const { return path_; }
    // Whether the unfinished file was made and is gone now: another program removed it.
    bool Vanished() const;

    // Flushes the new file's data to disk, then moves it onto targetPath (the fixed path, or
    // where rows without a collection table are kept), replacing an earlier file there and
    // removing that file's companions with it; when it fails, all of them stay as they were.
    Outcome Commit(const std::wstring& targetPath);
    void Discard();

private:
    Outcome MoveOnto(const std::wstring& targetPath);

    std::wstring path_;
};
