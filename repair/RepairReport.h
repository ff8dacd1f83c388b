#pragma once

#include <string>

#include "Outcome.h"
#include "ResultCheck.h"

// The one message box that ends a repair.
struct RepairReport {
    std::wstring text;
    std::wstring caption;
};

// The error box: its first line names the input; for a failure its reason follows after an
// empty line. A rebuilt file without any collection table has no reason to add.
RepairReport FailureReport(const std::wstring& inputPath, const Outcome& outcome);

// The result box: where the repaired file is, what it holds, and what stayed in lost_and_found.
RepairReport SuccessReport(const std::wstring& fixedPath, const RebuiltContents& contents,
                           bool settlingFailed);

// The sentence that says why, without the box around it; empty where there is none.
std::wstring FailureSentence(const Outcome& outcome);
