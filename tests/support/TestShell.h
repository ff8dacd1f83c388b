#pragma once

#include <filesystem>
#include <vector>

#include "TempFolder.h"
#include "repair/shell/Job.h"
#include "repair/shell/Shell.h"
#include "repair/shell/ToolImage.h"

namespace testing_support {

// The embedded shell set up the way a repair sets it up: written into a folder of its own,
// run from there inside a job. Databases may lie in that folder or anywhere else.
class TestShell {
public:
    TestShell();

    const Shell& shell() const { return shell_; }
    const std::filesystem::path& Folder() const { return folder_.Path(); }
    std::wstring operator/(const std::wstring& name) const { return folder_ / name; }

private:
    TempFolder folder_{L"kvx shell"};
    ToolImage tool_;
    Job job_;
    Shell shell_;
};

// The processes running in a job.
std::vector<DWORD> ProcessesIn(const Job& job);
// Ends a process as a fault would; false where it could not.
bool CrashProcess(DWORD id);
// Ends every process of the job so; how many.
int CrashTheShellsOf(const Job& job);

}  // namespace testing_support
