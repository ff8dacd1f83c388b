#pragma once

#include <string>

#include "repair/progress/CancelToken.h"
#include "repair/progress/RepairProgress.h"
#include "RepairOwner.h"
#include "RepairReport.h"

struct RepairRun;

// The repair itself, from the private run folder to the moved result, without a window:
// tempDirectory is the platform's (ending with a backslash), inputPath the collection. Tells its
// progress as it goes, and stops when cancelled: then nothing it made stays behind and nothing
// of the user's has changed, unless the result was already in place. Returns the box that
// tells the outcome. Runs on any thread; asks owner only where a repair needs the user's answer
// (its definitions are lost, and another collection's may stand in).
RepairReport RepairCollection(const std::wstring& tempDirectory, const std::wstring& inputPath,
                              RepairOwner& owner, RepairProgress& progress, CancelToken& cancel);

// The same procedure on a run the caller holds, so that what the run knows at its end (how many
// shells it started, say) can be read.
void RunTheRepair(RepairRun& run, const std::wstring& tempDirectory, const std::wstring& inputPath);
