/*
 * Runs the stages of a repair in a fixed order on one shared RepairRun, from which the report is
 * taken at the end.
 */
#include "RepairCollection.h"

#include "RepairRun.h"
#include "RepairStages.h"

void RunTheRepair(RepairRun& run, const std::wstring& tempDirectory, const std::wstring& inputPath) {
    Prepare(run, tempDirectory, inputPath);
    CopyCollection(run);
    PlanTheExport(run);
    // Each further pass rebuilds the result and repeats every later step on it; the copy and the
    // plan are made only once.
    do {
        RebuildResult(run);
        SettleRows(run);
        AskForAModel(run);
        RestoreIndexedRows(run);
        ReturnFreePages(run);
        CheckTheResult(run);
    } while (TurnedToRecovery(run));
    CommitOrRescue(run);
}

RepairReport RepairCollection(const std::wstring& tempDirectory, const std::wstring& inputPath,
                              RepairOwner& owner, RepairProgress& progress, CancelToken& cancel) {
    RepairRun run(owner, progress, cancel);
    RunTheRepair(run, tempDirectory, inputPath);
    return run.Report();
}
