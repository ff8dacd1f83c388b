#pragma once

#include <string>

// Why a step of a repair failed; each has its own sentence in the error box.
enum class Failure {
    None,
    CannotStart,              // the run folder or the tool image could not be set up
    PathUnusable,             // the collection's path cannot be made a full path
    CollectionMissing,
    CollectionEmpty,          // the collection file holds no byte, and no -wal beside it does
    CollectionInUse,
    CollectionUnreadable,
    JournalUnreadable,        // a -journal or -wal beside the collection could not be copied
    TempDiskFull,
    TargetDiskFull,
    TargetFolderNotWritable,
    NameTooLong,              // a file beside the collection would pass the file system's limit
    ResultRemoved,            // another program removed the unfinished result during the repair
    EarlierResultReadOnly,
    EarlierResultInUse,
    EarlierResultIsFolder,
    ExportFailed,             // the shell could not read the private copy to the end
    RebuildFailed,            // the rebuild stopped, or reported an error that harms the result
    CheckFailed,              // the rebuilt file failed its check
    ExportShort,              // a dump's result holds fewer rows of a table than the copy does
    NothingRecovered,         // the rebuilt file holds no collection table at all
    UnsafeDefinitions,        // definitions that hold statements of their own could not be set aside
    ValueTooLarge,            // a shell ran out of memory; the detail is the sentence naming the value
    Cancelled,
};

// The result of one step: success, or the failure that decides the error box. It cannot be
// dropped unnoticed: every caller has to look at it.
class [[nodiscard]] Outcome {
public:
    Outcome() = default;
    static Outcome Ok() { return {}; }
    static Outcome Fail(Failure failure, std::wstring detail = {}) {
        Outcome outcome;
        outcome.failure_ = failure;
        outcome.detail_ = std::move(detail);
        return outcome;
    }

    bool Succeeded() const { return failure_ == Failure::None; }
    explicit operator bool() const { return Succeeded(); }
    Failure failure() const { return failure_; }
    // What the sentence of the failure names: a path, or the shell's own words.
    const std::wstring& detail() const { return detail_; }

private:
    Failure failure_ = Failure::None;
    std::wstring detail_;
};
