#include "RepairCollection.h"

#include <windows.h>

#include "repair/base/CollectionSchema.h"
#include "repair/base/FailureCause.h"
#include "repair/base/RepairMessages.h"
#include "repair/base/RepairPaths.h"

#include "repair/progress/ProgressTracker.h"
#include "repair/rebuild/AtomicResult.h"
#include "repair/rebuild/CollectionSnapshot.h"
#include "repair/rebuild/ExportPlan.h"
#include "repair/rebuild/FreePageRemoval.h"
#include "repair/rebuild/Rebuild.h"
#include "repair/rebuild/ResultCheck.h"
#include "repair/rebuild/ValueTooLarge.h"
#include "repair/rebuild/CompanionTrial.h"
#include "repair/recovery/RecoveredRows.h"
#include "repair/recovery/RecoveryPass.h"
#include "repair/shell/Job.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"
#include "repair/shell/ShellQuery.h"
#include "repair/shell/ToolImage.h"

namespace {

constexpr wchar_t kToolFileName[] = L"sqlite3.exe";

unsigned long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        return 0;
    }
    return (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) |
           attributes.nFileSizeLow;
}

// Rows whose tables the file can no longer define: another collection's definitions may do, if
// the user has one. A definition taken from the model is added to exported, for the result's
// check.
void AskForAModel(const Shell& shell, const RunFolder& folder, const std::wstring& inputPath,
                  const std::wstring& resultPath, const RecoveryFacts& facts,
                  const DamagedPages* damaged, ExportedSchema& exported, RecoveredRows& recovered,
                  RepairOwner& owner, const CancelToken& cancel) {
    const std::wstring chosen = owner.ChooseCollectionFile(kModelQuestionText, kModelQuestionCaption);
    if (!chosen.empty() && !cancel.IsCancelled()) {
        recovered.model = UseModel(shell, folder, inputPath, chosen, resultPath,
                                   recovered.undefinedTables, facts, damaged, exported);
    }
    if (recovered.model.problem != ModelProblem::None) {
        owner.ShowMessageBox(ModelProblemText(recovered.model.problem), kErrorCaption);
    }
    recovered.settlingFailed = recovered.model.settlingFailed;
}

}  // namespace

RepairReport RepairCollection(const std::wstring& tempDirectory, const std::wstring& inputPath,
                              RepairOwner& owner, RepairProgress& progress, CancelToken& cancel) {
    // The shells run in the run folder: a relative path would name a file there.
    std::wstring fullInputPath;
    if (!MakeFullPath(inputPath, fullInputPath)) {
        return FailureReport(inputPath, Outcome::Fail(Failure::PathUnusable));
    }
    RepairPaths paths = DeriveRepairPaths(fullInputPath);
    // Whatever fails after a cancel failed because of it.
    auto failed = [&paths, &cancel](const Outcome& outcome) {
        return cancel.IsCancelled() || outcome.failure() == Failure::Cancelled
                   ? CancelledReport()
                   : FailureReport(paths.inputPath, outcome);
    };
    ProgressTracker tracker(progress);

    // Declared in this order so that they go in the reverse one: the shells end with the job
    // before the image they run from is released and the folder is removed.
    RunFolder folder;
    ToolImage tool;
    Job job;
    if (Outcome prepared = folder.Create(tempDirectory); !prepared) {
        return failed(prepared);
    }
    if (Outcome written = tool.Write(folder.PathOf(kToolFileName)); !written) {
        return failed(written);
    }
    if (!job.Create()) {
        return failed(Outcome::Fail(Failure::CannotStart, kNoJobDetail));
    }
    CancelToken::Attachment cancelEndsTheJob(cancel, job);
    Shell shell(tool.Path(), folder.Path(), job);

    if (Outcome replaceable = CheckEarlierResult(paths.fixedPath); !replaceable) {
        return failed(replaceable);
    }
    tracker.Begin(RepairStep::CopyingCollection, true);
    CollectionSnapshot snapshot;
    Outcome copied = snapshot.Create(folder, paths.inputPath,
                                     [&](unsigned long long done, unsigned long long total) {
                                         tracker.Advance(total == 0 ? 1.0 : double(done) / total);
                                         return !cancel.IsCancelled();
                                     });
    if (!copied) {
        return failed(copied);
    }
    if (Outcome settled = SettleCompanionsInDoubt(shell, folder, snapshot); !settled) {
        return failed(settled);
    }
    // Older copies of pages are a help, not a need: the repair goes on without them.
    snapshot.KeepJournalFiles();
    const SetAsideCompanions setAside{
        IsForeignLog(snapshot.Wal()) ? paths.inputPath + L"-wal" : L"",
        snapshot.Journal() == JournalFit::AnotherDatabase ? paths.inputPath + L"-journal" : L""};

    tracker.Begin(RepairStep::CheckingCollection, false);
    ExportPlan plan;
    if (Outcome planned = PlanExport(shell, CollectionSnapshot::DatabaseName(), plan); !planned) {
        return failed(planned);
    }

    // The new file grows to about the size of the collection as the stream goes in.
    AtomicResult result;
    auto failedWithResult = [&](const Outcome& outcome) {
        return failed(WithItsCause(outcome, result.Vanished()));
    };
    auto rebuild = [&](ExportKind how) {
        tracker.Begin(RepairStep::Rebuilding, true);
        if (Outcome created = result.Create(paths, folder); !created) {
            return created;
        }
        return ExportAndRebuild(shell, how, result.Path(), plan.header, nullptr, [&] {
            tracker.Advance(double(FileSize(result.Path())) / double(snapshot.Size() + 1));
            return !cancel.IsCancelled();
        });
    };
    RecoveredRows recovered;
    RebuiltContents contents;
    std::vector<UnsafeDefinition> unsafeDefinitions;
    Outcome checked;
    for (;;) {
        RecoveryFacts facts;
        if (plan.kind == ExportKind::Recover) {
            facts = ReadRecoveryFacts(shell);
        }
        if (Outcome rebuilt = rebuild(plan.kind); !rebuilt) {
            return failedWithResult(NamingTheValueTooLarge(rebuilt, shell, snapshot.Path()));
        }
        if (plan.kind == ExportKind::Recover) {
            Outcome again = RecoverRowsOfUnusableDefinitions(
                shell, facts, result, [&] { return rebuild(ExportKind::Recover); });
            if (!again) {
                return failedWithResult(NamingTheValueTooLarge(again, shell, snapshot.Path()));
            }
            tracker.Begin(RepairStep::PuttingBackRows, false);
            recovered = PlaceLostRows(shell, result.Path(), facts);
            const std::optional<DamagedPages> damaged = ReadCopysPages(snapshot, facts);
            if (!recovered.undefinedTables.empty()) {
                AskForAModel(shell, folder, paths.inputPath, result.Path(), facts,
                             damaged ? &*damaged : nullptr, plan.exported, recovered, owner, cancel);
            }
            if (cancel.IsCancelled()) {
                return CancelledReport();
            }
            if (damaged) {
                BringBackProvenRows(shell, *damaged, result.Path(), recovered);
            }
            // The rows moved left a copy of themselves on the pages they were freed from.
            if (Outcome given = GiveBackFreePages(shell, result.Path()); !given) {
                return failedWithResult(given);
            }
        }
        tracker.Begin(RepairStep::CheckingResult, false);
        checked = CheckResult(shell, result.Path(), plan, contents, unsafeDefinitions);
        // A file can pass its integrity check and still lose rows to a dump (a torn page whose
        // cells the b-tree counts but a scan passes over); recovery reads its pages one by one.
        if (checked.failure() == Failure::ExportShort && plan.kind == ExportKind::Dump) {
            if (Outcome replanned = PlanRecovery(shell, CollectionSnapshot::DatabaseName(), plan);
                !replanned) {
                return failed(replanned);
            }
            contents = RebuiltContents{};
            unsafeDefinitions.clear();
            continue;
        }
        break;
    }
    snapshot.Remove();
    ForgetTablesDefinedElsewhere(unsafeDefinitions, recovered.model.madeTables);
    // The checks are done; what is left is moving the result into place.
    tracker.Advance(1.0);
    // From here on the user's files change; a cancel that comes now is too late to stop that.
    if (cancel.IsCancelled()) {
        return CancelledReport();
    }
    if (checked.failure() == Failure::NothingRecovered && plan.kind == ExportKind::Recover &&
        (contents.RescuedRows() > 0 || contents.lostIndexEntries > 0)) {
        // Nothing is guessed about tables the file no longer defines: the rows are kept as
        // recovery found them, apart from the collection.
        if (Outcome committed = result.Commit(paths.rescuedPath); !committed) {
            return failedWithResult(committed);
        }
        tracker.Done();
        return RescueReport(paths.inputPath, contents, paths.rescuedPath, recovered.model,
                            setAside);
    }
    if (checked.failure() == Failure::NothingRecovered) {
        checked = Outcome::Fail(Failure::NothingRecovered, WhyNoCollectionTable(plan));
    }
    if (!checked) {
        return failedWithResult(NamingTheValueTooLarge(checked, shell, result.Path()));
    }
    if (Outcome committed = result.Commit(paths.fixedPath); !committed) {
        return failedWithResult(committed);
    }
    tracker.Done();
    return SuccessReport(paths.fixedPath, contents,
                         plan.kind == ExportKind::Recover ? UnbuiltTables(contents)
                                                          : std::vector<std::string>{},
                         recovered.settlingFailed, unsafeDefinitions, recovered.losses,
                         recovered.model, setAside);
}
