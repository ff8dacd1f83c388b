#pragma once

#include <string>

#include "repair/base/Outcome.h"
#include "winkit/Handle.h"

// The private folder of one repair under the temporary directory: KvxRepair- and 32 random hex
// digits, made fresh. Everything the repair needs on disk lives in it: the tool image, the
// copy of the collection, the shell's input. The folder's own handle stays open without delete
// sharing for the whole repair; that is what tells a folder in use from one left by a process
// that has ended. The folder goes, with everything in it, when its owner does.
class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder() { Remove(); }
    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&& other) noexcept;
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // tempDirectory ends with a backslash. Failures are CannotStart.
    Outcome Create(const std::wstring& tempDirectory);

    // The folder, without a trailing backslash; empty before Create.
    const std::wstring& Path() const { return path_; }
    std::wstring PathOf(const std::wstring& name) const { return path_ + L"\\" + name; }

    // Notes the one file a repair makes outside its folder (its unfinished result beside the
    // collection), so that the sweep after a crash removes it too. Its name must end in
    // "_fixing-" and 8 hex digits and ".tmp"; the sweep deletes nothing else.
    [[nodiscard]] bool RecordOutsideFile(const std::wstring& path);

    void Remove();

    // Removes the run folders (and the files they recorded) of repairs whose process has ended.
    // A folder still held by a running repair is left alone.
    static void RemoveAbandoned(const std::wstring& tempDirectory);

private:
    std::wstring path_;
    winkit::Handle lock_;
};

// True for names made by a repair for its unfinished result: "<name>_fixing-XXXXXXXX.tmp".
bool IsUnfinishedResultName(const std::wstring& path);
