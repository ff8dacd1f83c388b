#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RepairOwner.h"
#include "RepairReport.h"
#include "repair/base/Outcome.h"
#include "repair/base/RepairPaths.h"
#include "repair/progress/CancelToken.h"
#include "repair/progress/ProgressTracker.h"
#include "repair/rebuild/AtomicResult.h"
#include "repair/rebuild/CollectionSnapshot.h"
#include "repair/rebuild/ExportPlan.h"
#include "repair/rebuild/ResultCheck.h"
#include "repair/rebuild/SafeDefinitions.h"
#include "repair/recovery/RecoveredRows.h"
#include "repair/recovery/RecoveryPass.h"
#include "repair/shell/Job.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"
#include "repair/shell/ToolImage.h"

// What one repair knows, from the paths it was given to the box it ends with. Each stage reads
// and writes it. The first failure sticks and every later stage returns at once, so the
// procedure calls the stages in order without a check after each.
struct RepairRun {
    RepairRun(RepairOwner& owner, RepairProgress& progress, CancelToken& cancel)
        : owner(owner), tracker(progress), cancel(cancel) {}
    RepairRun(const RepairRun&) = delete;
    RepairRun& operator=(const RepairRun&) = delete;

    // Neither failed nor finished: the next stage may run.
    bool Going() const { return !failure_ && !report_; }
    // The first failure sticks; whatever fails after a cancel failed because of it.
    void Fail(const Outcome& outcome);
    // The same, with what became of the unfinished result as the cause where it vanished.
    void FailWithResult(const Outcome& outcome);
    // The run ended with a result in place: the box that says so.
    void Finish(RepairReport report);
    // The box to show for how the run ended.
    RepairReport Report() const;

    RepairOwner& owner;
    ProgressTracker tracker;
    // Whether a copy that proves whole may be rebuilt from its pages; false sends every copy
    // through text, so that the two routes can be compared.
    bool pagesAllowed = true;
    CancelToken& cancel;
    RepairPaths paths;

    // Declared in this order so that they go in the reverse one: the copy and the unfinished
    // result before the shells end with the job, the shells before the image they run from is
    // released, and all of it before the folder that holds it is removed.
    RunFolder folder;
    ToolImage tool;
    Job job;
    std::optional<CancelToken::Attachment> cancelEndsTheJob;
    std::optional<Shell> shell;
    CollectionSnapshot snapshot;
    SetAsideCompanions setAside;
    ExportPlan plan;
    AtomicResult result;
    // A page-by-page recovery's facts, and the copy's own pages while its rows are settled.
    RecoveryFacts facts;
    std::optional<DamagedPages> damaged;
    RecoveredRows recovered;
    // The result's tables as the rebuild left them (hex names), for the stage that settles rows.
    std::set<std::string> rebuiltTables;
    RebuiltContents contents;
    std::vector<UnsafeDefinition> unsafeDefinitions;
    Outcome checked;

private:
    std::optional<Outcome> failure_;
    std::optional<RepairReport> report_;
};
