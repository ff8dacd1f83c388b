/*
 * Carries out a repair in stages that hand their findings on through the shared RepairRun. Prepare
 * sets up folder, tool, job and shell; then the collection is copied, an export planned, and a
 * result built from the copy, checked and moved into place. Between building and checking, a
 * recovery also settles lost rows, may ask for a model, brings back indexed rows and returns free
 * pages. If the check finds a dump short, TurnedToRecovery changes the plan and the result must be
 * built again. Stages after Prepare do nothing once the run has failed or finished.
 */
#include "RepairStages.h"

#include <windows.h>

#include "repair/base/RepairMessages.h"
#include "repair/rebuild/CompanionTrial.h"
#include "repair/rebuild/FreePageRemoval.h"
#include "repair/rebuild/PageRebuild.h"
#include "repair/rebuild/Rebuild.h"
#include "repair/rebuild/ValueTooLarge.h"
#include "repair/recovery/ModelRecovery.h"
#include "repair/shell/ShellQuery.h"

namespace {

constexpr wchar_t kToolFileName[] = L"sqlite3.exe";

// Gives 0 when the attributes cannot be read, which the progress shows as nothing built yet.
unsigned long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        return 0;
    }
    // The high half is widened before the shift, because a 32-bit value cannot be shifted by 32:
    // high 1 and low 5 give 4294967301.
    return (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) |
           attributes.nFileSizeLow;
}

// Guards the stages that apply to a recovery only; a run planned as a dump passes through them
// unchanged.
bool Recovering(const RepairRun& run) {
    return run.Going() && run.plan.kind == ExportKind::Recover;
}

// Can run more than once in a repair, since RebuildResult also hands it on as a callback. A
// failure is returned, not recorded, so that RebuildResult can look for its cause first.
Outcome BuildResult(RepairRun& run, ExportKind how) {
    run.tracker.Begin(RepairStep::Rebuilding, true);
    if (Outcome created = run.result.Create(run.paths, run.folder); !created) {
        return created;
    }
    // The new file grows to about the size of the collection as it is built.
    auto progress = [&run] {
        // The casts avoid integer division and the + 1 a division by zero: 500 bytes built from a
        // 999-byte copy give 0.5.
        run.tracker.Advance(double(FileSize(run.result.Path())) / double(run.snapshot.Size() + 1));
        return !run.cancel.IsCancelled();
    };
    // fromPages counts for a dump only; a recovery goes through ExportAndRebuild whatever the flag
    // says.
    if (how == ExportKind::Dump && run.plan.fromPages) {
        return RebuildFromPages(*run.shell, run.snapshot.Name(), run.result.Path(),
                                run.plan.header, run.plan.catalogueIndexesToMake, progress);
    }
    return ExportAndRebuild(*run.shell, how, run.snapshot.Name(), run.result.Path(),
                            run.plan.header, nullptr, progress);
}

}  // namespace

// The order matters: the tool is written into the folder, the cancel is tied to a job that exists,
// and the shell needs tool, folder and job.
void Prepare(RepairRun& run, const std::wstring& tempDirectory, const std::wstring& inputPath) {
    // The shells run in the run folder: a relative path would name a file there.
    std::wstring fullInputPath;
    if (!MakeFullPath(inputPath, fullInputPath)) {
        // The error box names this path, so it is set even though no full path could be made.
        run.paths.inputPath = inputPath;
        return run.Fail(Outcome::Fail(Failure::PathUnusable));
    }
    run.paths = DeriveRepairPaths(fullInputPath);
    if (Outcome prepared = run.folder.Create(tempDirectory); !prepared) {
        return run.Fail(prepared);
    }
    if (Outcome written = run.tool.Write(run.folder.PathOf(kToolFileName)); !written) {
        return run.Fail(written);
    }
    if (!run.job.Create()) {
        return run.Fail(Outcome::Fail(Failure::CannotStart, kNoJobDetail));
    }
    run.cancelEndsTheJob.emplace(run.cancel, run.job);
    run.shell.emplace(run.tool.Path(), run.folder.Path(), run.job);
    // An earlier result that cannot be replaced ends the run here, before the work of copying and
    // rebuilding.
    if (Outcome replaceable = CheckEarlierResult(run.paths.fixedPath); !replaceable) {
        return run.Fail(replaceable);
    }
}

void CopyCollection(RepairRun& run) {
    if (!run.Going()) {
        return;
    }
    run.tracker.Begin(RepairStep::CopyingCollection, true);
    Outcome copied = run.snapshot.Create(run.folder, run.paths.inputPath,
                                         [&run](unsigned long long done, unsigned long long total) {
                                             // A total of 0 counts as complete, which avoids
                                             // dividing by it.
                                             run.tracker.Advance(total == 0 ? 1.0 : double(done) / total);
                                             return !run.cancel.IsCancelled();
                                         });
    if (!copied) {
        return run.Fail(copied);
    }
    run.shell->MarkPrivate(run.snapshot.Name());
    // Comes before setAside is filled, because that reads the state of log and journal from the
    // same snapshot.
    if (Outcome settled = SettleCompanionsInDoubt(*run.shell, run.folder, run.snapshot); !settled) {
        return run.Fail(settled);
    }
    // Older copies of pages are a help, not a need: the repair goes on without them.
    run.snapshot.KeepJournalFiles();
    // Names the files beside the user's collection. SQLite appends the suffix to the full file
    // name, so C:\a.kvx has C:\a.kvx-wal.
    run.setAside = {
        IsForeignLog(run.snapshot.Wal()) ? run.paths.inputPath + L"-wal" : L"",
        run.snapshot.Journal() == JournalFit::AnotherDatabase ? run.paths.inputPath + L"-journal" : L""};
}

void PlanTheExport(RepairRun& run) {
    if (!run.Going()) {
        return;
    }
    run.tracker.Begin(RepairStep::CheckingCollection, false);
    Shell::Conversation talk(*run.shell);
    // Fills run.plan, whose kind decides whether the recovery stages do any work.
    if (Outcome planned =
            PlanExport(*run.shell, run.snapshot.Name(), run.pagesAllowed, run.plan);
        !planned) {
        run.Fail(planned);
    }
}

void RebuildResult(RepairRun& run) {
    if (!run.Going()) {
        return;
    }
    // The rebuild can run a second time after TurnedToRecovery, and the findings from the dump
    // must not carry over into it.
    run.contents = RebuiltContents{};
    run.rebuiltTables.clear();
    run.unsafeDefinitions.clear();
    if (run.plan.kind == ExportKind::Recover) {
        Shell::Conversation talk(*run.shell);
        run.facts = ReadRecoveryFacts(*run.shell, run.snapshot.Name(), run.plan.schema);
    } else {
        run.facts = RecoveryFacts{};
    }
    Outcome rebuilt = BuildResult(run, run.plan.kind);
    if (rebuilt && run.plan.kind == ExportKind::Recover) {
        // May build the result again through the callback. It is handed rebuiltTables, which
        // SettleRows needs afterwards.
        rebuilt = RecoverRowsOfUnusableDefinitions(
            *run.shell, run.facts, run.result,
            [&run] { return BuildResult(run, ExportKind::Recover); }, run.rebuiltTables);
    }
    if (!rebuilt) {
        // The search for the value uses the copy here; CommitOrRescue has already removed the copy
        // and passes the result instead.
        run.FailWithResult(NamingTheValueTooLarge(rebuilt, *run.shell, run.snapshot.Path()));
    }
}

// Must run before AskForAModel and RestoreIndexedRows, which both work on the recovered rows and
// damaged pages stored here.
void SettleRows(RepairRun& run) {
    if (!Recovering(run)) {
        return;
    }
    run.tracker.Begin(RepairStep::PuttingBackRows, false);
    Shell::Conversation talk(*run.shell);
    run.recovered = PlaceLostRows(*run.shell, run.result.Path(), run.facts, run.rebuiltTables);
    run.damaged = ReadCopysPages(run.snapshot, run.facts);
}

void AskForAModel(RepairRun& run) {
    // Without undefined tables there is nothing a model could supply, so the user is not asked.
    if (!Recovering(run) || run.recovered.undefinedTables.empty()) {
        return;
    }
    const std::wstring chosen =
        run.owner.ChooseCollectionFile(kModelQuestionText, kModelQuestionCaption);
    // An empty choice or a cancel leaves recovered.model as it was, and the stage goes on without
    // a model.
    if (!chosen.empty() && !run.cancel.IsCancelled()) {
        // A definition taken from the model joins the plan's, for the result's check.
        run.recovered.model =
            UseModel(*run.shell, run.folder, run.paths.inputPath, chosen, run.result.Path(),
                     run.recovered.undefinedTables, run.facts,
                     run.damaged ? &*run.damaged : nullptr, run.plan.exported);
    }
    // A model that cannot be used does not end the repair: the user is told, and the run
    // continues.
    if (run.recovered.model.problem != ModelProblem::None) {
        run.owner.ShowMessageBox(ModelProblemText(run.recovered.model.problem), kErrorCaption);
    }
    run.recovered.settlingFailed = run.recovered.model.settlingFailed;
}

void RestoreIndexedRows(RepairRun& run) {
    if (!Recovering(run)) {
        return;
    }
    // AskForAModel does not record a cancel made while its question was open; it becomes the run's
    // failure here.
    if (run.cancel.IsCancelled()) {
        return run.Fail(Outcome::Fail(Failure::Cancelled));
    }
    // Without the copy's pages this step is skipped, which is not a failure.
    if (run.damaged) {
        Shell::Conversation talk(*run.shell);
        BringBackProvenRows(*run.shell, *run.damaged, run.result.Path(), run.recovered);
    }
    // Its file handle would keep the copy from being removed.
    run.damaged.reset();
}

// Has to follow the stages that move rows and come before CheckTheResult, so that the check sees
// the file as it will be committed.
void ReturnFreePages(RepairRun& run) {
    if (!Recovering(run)) {
        return;
    }
    // The rows moved left a copy of themselves on the pages they were freed from.
    if (Outcome given = GiveBackFreePages(*run.shell, run.result.Path()); !given) {
        run.FailWithResult(given);
    }
}

void CheckTheResult(RepairRun& run) {
    if (!run.Going()) {
        return;
    }
    run.tracker.Begin(RepairStep::CheckingResult, false);
    Shell::Conversation talk(*run.shell);
    // The outcome is stored rather than passed to Fail: ExportShort may still lead to a recovery
    // and NothingRecovered to a rescue, and a recorded failure would stop both.
    run.checked = CheckResult(*run.shell, run.result.Path(), run.plan, run.contents,
                              run.unsafeDefinitions);
}

// True means the plan has changed and the result must be rebuilt and checked again. Only a dump
// qualifies, so a recovery that comes out short cannot turn again and loop.
bool TurnedToRecovery(RepairRun& run) {
    // A file can pass its integrity check and still lose rows to a dump; recovery reads its
    // pages one by one.
    if (!run.Going() || run.checked.failure() != Failure::ExportShort ||
        run.plan.kind != ExportKind::Dump) {
        return false;
    }
    if (Outcome replanned = PlanRecovery(*run.shell, run.snapshot.Name(), run.plan);
        !replanned) {
        run.Fail(replanned);
        return false;
    }
    return true;
}

void CommitOrRescue(RepairRun& run) {
    if (!run.Going()) {
        return;
    }
    // Cannot come earlier: a turn to recovery after the check still reads the copy.
    run.snapshot.Remove();
    ForgetTablesDefinedElsewhere(run.unsafeDefinitions, run.recovered.model.madeTables);
    // The checks are done; what is left is moving the result into place.
    run.tracker.Advance(1.0);
    // From here on the user's files change; a cancel that comes now is too late to stop that.
    if (run.cancel.IsCancelled()) {
        return run.Fail(Outcome::Fail(Failure::Cancelled));
    }
    const ExportPlan& plan = run.plan;
    const RebuiltContents& contents = run.contents;
    // Index entries alone are enough: with 0 rescued rows and 4 entries the file is still kept. It
    // goes to rescuedPath, so a file at fixedPath is not replaced by it.
    if (run.checked.failure() == Failure::NothingRecovered && plan.kind == ExportKind::Recover &&
        (contents.RescuedRows() > 0 || contents.lostIndexEntries > 0)) {
        // Nothing is guessed about tables the file no longer defines: the rows are kept as
        // recovery found them, apart from the collection.
        if (Outcome committed = run.result.Commit(run.paths.rescuedPath); !committed) {
            return run.FailWithResult(committed);
        }
        run.tracker.Done();
        return run.Finish(RescueReport(run.paths.inputPath, contents, run.paths.rescuedPath,
                                       run.recovered.model, run.setAside));
    }
    Outcome checked = run.checked;
    if (checked.failure() == Failure::NothingRecovered) {
        // FailureText shows the detail of NothingRecovered as it stands, so the reason has to be
        // put in here.
        checked = Outcome::Fail(Failure::NothingRecovered, WhyNoCollectionTable(plan));
    }
    if (!checked) {
        return run.FailWithResult(NamingTheValueTooLarge(checked, *run.shell, run.result.Path()));
    }
    if (Outcome committed = run.result.Commit(run.paths.fixedPath); !committed) {
        return run.FailWithResult(committed);
    }
    run.tracker.Done();
    // UnbuiltTables is asked only after a recovery; a dump passes an empty list, and the box then
    // has no such line.
    run.Finish(SuccessReport(run.paths.fixedPath, contents,
                             plan.kind == ExportKind::Recover ? UnbuiltTables(contents)
                                                              : std::vector<std::string>{},
                             run.recovered.settlingFailed, run.unsafeDefinitions,
                             run.recovered.losses, run.recovered.model, run.setAside));
}
