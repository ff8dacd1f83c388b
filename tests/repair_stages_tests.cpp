// The repair's stages called one by one, as the procedure calls them: what a stage leaves in the
// run is what the next one works from, and the first failure stops every later stage.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include "repair/RepairCollection.h"
#include "repair/RepairRun.h"
#include "repair/RepairStages.h"
#include "repair/pages/PageFile.h"
#include "support/Database.h"
#include "support/PageEdit.h"
#include "support/RecordingOwner.h"
#include "support/RowComparison.h"
#include "support/TempFolder.h"
#include "support/TestShell.h"

using namespace testing_support;

namespace {

// When the step starts, waits for a shell to run in the job and ends every process of it as a
// fault would.
class CrashAShellOnStep : public RepairProgress {
public:
    explicit CrashAShellOnStep(RepairStep step) : step_(step) {}
    ~CrashAShellOnStep() { Join(); }

    void StepStarted(RepairStep step) override {
        if (step == step_ && job != nullptr && !crasher_.joinable()) {
            crasher_ = std::thread([this] { CrashOnceOneRuns(); });
        } else if (crasher_.joinable()) {
            over_ = true;
        }
    }
    void Progressed(double) override {}
    void ProgressUnknown() override {}

    void Join() {
        over_ = true;
        if (crasher_.joinable()) {
            crasher_.join();
        }
    }

    const Job* job = nullptr;
    std::filesystem::path folder;  // where the unfinished result is made
    std::atomic<int> crashed{0};

private:
    // A shell killed while it is being made fails to start instead. One that holds the
    // unfinished result open has started and is answering. (A look with no sharing at all
    // cannot keep the shell out: SQLite tries again when a file is busy.)
    // Until the step is over: a loaded machine can let a short step end before this thread
    // looks, and the test then tries again rather than wait for nothing.
    void CrashOnceOneRuns() {
        for (DWORD waited = 0; waited < 60000 && crashed == 0 && !over_; ++waited) {
            if (ResultHeldOpen()) {
                for (DWORD id : ProcessesIn(*job)) {
                    if (CrashProcess(id)) {
                        ++crashed;
                    }
                }
            }
            ::Sleep(1);
        }
    }

    bool ResultHeldOpen() const {
        for (const std::wstring& name : ListFolder(folder)) {
            if (name.find(L"_fixing-") == std::wstring::npos) {
                continue;
            }
            HANDLE file = ::CreateFileW((folder / name).c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                ::CloseHandle(file);
            } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
                return true;
            }
        }
        return false;
    }

    RepairStep step_;
    std::atomic<bool> over_{false};
    std::thread crasher_;
};

class RepairStages : public ::testing::Test {
protected:
    std::wstring Temp() const { return temp_.Path().wstring() + L"\\"; }

    TempFolder userFolder_{L"kvx stages"};
    TempFolder temp_{L"kvx stages temp"};
    TempFolder originals_{L"kvx stages originals"};
    std::filesystem::path input_ = userFolder_.Path() / L"coll.kvx";
    std::filesystem::path fixed_ = userFolder_.Path() / L"coll_fixed.kvx";
    std::filesystem::path original_ = originals_.Path() / L"original.kvx";
    RecordingOwner owner_{input_.wstring()};
    NoProgress progress_;
    CancelToken cancel_;
};

// A dump that lost rows the copy holds turns the plan to a page-by-page recovery, and the
// stages run again from the rebuild: every row comes back, and the box is a success.
TEST_F(RepairStages, AShortExportTurnsToRecoveryAndTheStagesRunAgain) {
    CreateCollection(input_, 500, 10, 40, Indexes::Catalogue);
    std::filesystem::copy_file(input_, original_);
    RepairRun run(owner_, progress_, cancel_);
    Prepare(run, Temp(), input_.wstring());
    CopyCollection(run);
    PlanTheExport(run);
    RebuildResult(run);
    CheckTheResult(run);
    ASSERT_TRUE(run.Going());
    ASSERT_EQ(run.plan.kind, ExportKind::Dump);
    ASSERT_TRUE(run.checked) << "the healthy copy's dump holds every row";
    EXPECT_FALSE(TurnedToRecovery(run)) << "a whole export stays the dump it was";

    // As the check finds it where the dump passed over a row the copy counts.
    run.checked = Outcome::Fail(Failure::ExportShort, L"the table KORVANEL_ATTACHMENTS holds 39 rows instead of 40");
    ASSERT_TRUE(TurnedToRecovery(run));
    EXPECT_EQ(run.plan.kind, ExportKind::Recover);
    RebuildResult(run);
    SettleRows(run);
    AskForAModel(run);
    RestoreIndexedRows(run);
    ReturnFreePages(run);
    CheckTheResult(run);
    EXPECT_FALSE(TurnedToRecovery(run));
    CommitOrRescue(run);

    const RepairReport report = run.Report();
    EXPECT_EQ(report.caption, L"Result") << report.text;
    EXPECT_TRUE(owner_.questions.empty());
    for (const char* table : {"KORVANEL_RECORDS", "KORVANEL_CATEGORIES", "KORVANEL_ATTACHMENTS"}) {
        SCOPED_TRACE(table);
        const RowComparison rows =
            CompareWithOriginal(fixed_, original_, table, ColumnsOf(original_, table));
        EXPECT_EQ(rows.missing + rows.invented + rows.differing + rows.partial, 0);
    }
}

// The first failure sticks: the stages after it leave the user's folder as it was, and the box
// is that failure's.
TEST_F(RepairStages, AfterTheFirstFailureNoStageRuns) {
    RepairReport report;
    {
        RepairRun run(owner_, progress_, cancel_);
        Prepare(run, Temp(), input_.wstring());  // no such collection
        CopyCollection(run);
        ASSERT_FALSE(run.Going());
        PlanTheExport(run);
        RebuildResult(run);
        CheckTheResult(run);
        EXPECT_FALSE(TurnedToRecovery(run));
        CommitOrRescue(run);
        run.Fail(Outcome::Fail(Failure::CheckFailed, L"a later failure"));
        report = run.Report();
    }
    EXPECT_EQ(report.caption, L"Error");
    EXPECT_EQ(report.text.find(L"a later failure"), std::wstring::npos) << report.text;
    EXPECT_TRUE(ListFolder(userFolder_.Path()).empty());
    EXPECT_TRUE(ListFolder(temp_.Path()).empty()) << "the run folder goes with the run";
}

// Every shell start is a process, the dearest step of a small repair under some Windows layers.
// The stages ask their questions in conversations, where a database keeps one shell for reading
// and one for writing; a healthy file takes two for the copy, two for the export piped into the
// rebuild and one for the result's check.
// The counts are what the stages need today: one more is a question that lost its shell.
TEST_F(RepairStages, EachPathStartsFewShells) {
    struct Path {
        const char* name;
        std::function<void()> damage;
        bool model;
        unsigned mostStarts;
    };
    const std::filesystem::path model = originals_.Path() / L"model.kvx";
    const std::vector<Path> paths = {
        {"healthy", [] {}, false, 3},
        {"a records leaf garbled",
         [this] { GarbleBytes(input_, PagesOf(input_, "KORVANEL_RECORDS", "leaf").at(1), 300, 900, 5); },
         false, 8},
        {"page 1 zeroed, a model given", [this] { ZeroPage(input_, 1); }, true, 14},
    };
    CreateCollection(model, 0, 0, 0, Indexes::Catalogue);
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        std::filesystem::remove(input_);
        std::filesystem::remove(fixed_);
        CreateCollection(input_, 300, 10, 20, Indexes::Catalogue);
        path.damage();
        owner_.chosenFile = path.model ? model.wstring() : L"";
        owner_.questions.clear();
        RepairRun run(owner_, progress_, cancel_);
        RunTheRepair(run, Temp(), input_.wstring());
        EXPECT_EQ(run.Report().caption, L"Result") << run.Report().text;
        EXPECT_EQ(owner_.questions.size(), path.model ? 1u : 0u);
        EXPECT_LE(run.job.Starts(), path.mostStarts);
    }
}

// The copy's own log is applied while the plan reads the copy, and gone when the plan's
// conversation ends, however its shells end: the page readers that come later refuse a copy
// with frames beside it, and would find no rows of their own in it.
TEST_F(RepairStages, TheCopysOwnLogIsGoneAfterThePlan) {
    {
        Database db(original_);
        db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        db.Exec(std::string(kCategoriesDefinition) + ";" + kRecordsDefinition + ";" +
                kAttachmentsDefinition + ";");
        db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                " INSERT INTO KORVANEL_RECORDS (ID, TITLE) SELECT i, 'title ' || i FROM n;");
        std::filesystem::copy_file(original_, input_);
        std::filesystem::copy_file(original_.wstring() + L"-wal", input_.wstring() + L"-wal");
    }
    ASSERT_GT(std::filesystem::file_size(input_.wstring() + L"-wal"), 0u);
    RepairRun run(owner_, progress_, cancel_);
    Prepare(run, Temp(), input_.wstring());
    CopyCollection(run);
    PlanTheExport(run);
    ASSERT_TRUE(run.Going());
    const std::wstring copyLog = run.folder.PathOf(run.snapshot.Name()) + L"-wal";
    EXPECT_FALSE(std::filesystem::exists(copyLog) && std::filesystem::file_size(copyLog) > 0)
        << "the copy's log still holds frames";
    EXPECT_TRUE(PageFile::Open(run.snapshot.Path()).has_value());
}

// A shell that dies in the middle of the result check's conversation fails the check with its
// reason: the box says so, nothing of the repair is left, and the collection is as it was. (A
// shell that dies checking the copy only sends it to a page-by-page recovery: a file the shell
// cannot check is read as damaged.)
// A shell killed while it builds the result from the copy's pages, or while it answers the
// result check's conversation: the step fails with its reason, and nothing of it is left.
TEST_F(RepairStages, AShellCrashedMidStepFailsTheRepairWithItsReason) {
    const std::pair<RepairStep, const wchar_t*> kCrashes[] = {
        {RepairStep::Rebuilding,
         L"The rebuild stopped with an error: the SQLite tool crashed (exception code 0xC0000005)."},
        {RepairStep::CheckingResult,
         L"The rebuilt file failed its check: the SQLite tool crashed (exception code 0xC0000005)."},
    };
    CreateCollection(input_, 20000, 10, 40, Indexes::Catalogue);
    const std::string before = ReadFileBytes(input_);
    for (const auto& [step, words] : kCrashes) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(words)));
        RepairReport report;
        int crashed = 0;
        for (int attempt = 0; attempt < 3 && crashed == 0; ++attempt) {
            std::filesystem::remove(fixed_);
            CrashAShellOnStep crashing(step);
            RepairRun run(owner_, crashing, cancel_);
            crashing.job = &run.job;
            crashing.folder = userFolder_.Path();
            RunTheRepair(run, Temp(), input_.wstring());
            crashing.Join();
            report = run.Report();
            crashed = crashing.crashed.load();
            EXPECT_TRUE(run.plan.fromPages);
        }
        ASSERT_GT(crashed, 0) << "no shell ran in the step";
        EXPECT_EQ(report.caption, L"Error");
        EXPECT_NE(report.text.find(words), std::wstring::npos) << report.text;
        EXPECT_EQ(ListFolder(userFolder_.Path()), std::vector<std::wstring>{L"coll.kvx"});
        EXPECT_EQ(ReadFileBytes(input_), before);
        EXPECT_TRUE(ListFolder(temp_.Path()).empty());
    }
}

}  // namespace
