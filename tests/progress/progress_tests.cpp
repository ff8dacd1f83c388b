// What a repair tells of its progress, and how it stops when cancelled, without a window.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "repair/progress/ProgressTracker.h"
#include "repair/RepairCollection.h"
#include "repair/RepairRun.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"

using testing_support::CreateCollection;
using testing_support::Database;
using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

// Records what a repair tells, and can act on it, as the window's side would.
class RecordingProgress : public RepairProgress {
public:
    // The callback runs with lock_ held, so it must not report into this object again: std::mutex
    // cannot be locked twice by one thread. Callbacks from several threads are also kept from
    // overlapping.
    void StepStarted(RepairStep step) override {
        std::lock_guard<std::mutex> guard(lock_);
        steps.push_back(step);
        if (onStep) {
            onStep(step);
        }
    }
    void Progressed(double fraction) override {
        std::lock_guard<std::mutex> guard(lock_);
        fractions.push_back(fraction);
        // The fraction is filed under the step started last. The check for an empty list comes
        // first because back() on an empty vector is undefined.
        if (!steps.empty() && steps.back() == RepairStep::Rebuilding) {
            whileRebuilding.push_back(fraction);
        }
        if (onFraction) {
            onFraction(fraction);
        }
    }
    // Only the marker is stored and onFraction is not called, so a callback that compares
    // fractions never sees -1.
    void ProgressUnknown() override {
        std::lock_guard<std::mutex> guard(lock_);
        fractions.push_back(kUnknown);
    }

    // A negative value cannot be mistaken for a fraction, which lies between 0 and 1. It is stored
    // unchanged, so comparing it with == is exact.
    static constexpr double kUnknown = -1;
    std::vector<RepairStep> steps;
    std::vector<double> fractions;  // kUnknown where the amount was not known
    std::vector<double> whileRebuilding;
    std::function<void(RepairStep)> onStep;
    std::function<void(double)> onFraction;

private:
    std::mutex lock_;
};

// Fractions without the unknown stretches never go down, and end at exactly 1 only at the end.
void ExpectForwardOnly(const std::vector<double>& fractions, bool complete) {
    // Starting below 0 lets a first fraction of 0 pass. The value is kept across unknown
    // stretches, so a bar that resumes lower than it stood before one fails as well.
    double last = -1;
    for (double fraction : fractions) {
        if (fraction == RecordingProgress::kUnknown) {
            continue;
        }
        EXPECT_GE(fraction, last);
        EXPECT_LE(fraction, 1.0);
        last = fraction;
    }
    // The assertion leaves this helper before back() could be called on an empty list.
    ASSERT_FALSE(fractions.empty());
    if (complete) {
        EXPECT_EQ(fractions.back(), 1.0);
        // Together with the check above, a count of one means that the full bar is told once, as
        // the very last report.
        EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 1);
    } else {
        EXPECT_EQ(std::count(fractions.begin(), fractions.end(), 1.0), 0)
            << "a repair that did not finish never shows a full bar";
    }
}

TEST(ProgressTracker, MovesOnlyForwardAndEndsAtOneOnlyWhenDone) {
    RecordingProgress progress;
    ProgressTracker tracker(progress);
    tracker.Begin(RepairStep::CopyingCollection, true);
    // 0.1 falls behind 0.2, while 1.0 completes only this step and 3.0 goes beyond it. None of
    // them may lower the bar or show it full.
    for (double f : {0.2, 0.1, 0.5, 1.0, 3.0}) {
        tracker.Advance(f);  // a step's own measure may go back or overshoot
    }
    tracker.Begin(RepairStep::CheckingCollection, false);
    tracker.Begin(RepairStep::Rebuilding, true);
    tracker.Advance(0.5);
    tracker.Begin(RepairStep::Rebuilding, true);  // a second recovery starts the step over
    // The restarted step reports 0.25 after 0.5 was already told, so the bar has to hold its place
    // until the step catches up.
    tracker.Advance(0.25);
    tracker.Advance(0.75);
    tracker.Begin(RepairStep::CheckingResult, false);
    // The same list is checked before and after Done, which shows that the full bar comes from
    // Done and not from the last step's start.
    ExpectForwardOnly(progress.fractions, false);
    tracker.Done();
    ExpectForwardOnly(progress.fractions, true);
    // The range stops one short of the end to leave out the final 1.0. The -1 markers in it cannot
    // affect a maximum.
    EXPECT_LT(*std::max_element(progress.fractions.begin(), progress.fractions.end() - 1), 1.0);
    // Each stretch of unknown length is ended by a known fraction.
    for (std::size_t i = 0; i < progress.fractions.size(); ++i) {
        if (progress.fractions[i] == RecordingProgress::kUnknown) {
            // An unknown stretch as the last entry would make the next line read past the end, so
            // the test stops here instead.
            ASSERT_LT(i + 1, progress.fractions.size());
            EXPECT_NE(progress.fractions[i + 1], RecordingProgress::kUnknown);
        }
    }
}

class RepairWithProgress : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so tempFolder_ already exists when its
    // path is taken here. Moving tempDirectory_ above it would read an unbuilt object.
    RepairWithProgress() : tempDirectory_(tempFolder_.Path().wstring() + L"\\") {}

    // Runs a whole repair on the calling thread, so the recorded lists are complete when it
    // returns. With pagesAllowed false the rebuild goes through text instead of the copy's pages.
    RepairReport Repair(const std::wstring& input, RecordingProgress& progress,
                        CancelToken& cancel, bool pagesAllowed = true) {
        testing_support::RecordingOwner owner(input);
        RepairRun run(owner, progress, cancel);
        run.pagesAllowed = pagesAllowed;
        RunTheRepair(run, tempFolder_.Path().wstring() + L"\\", input);
        // None of these repairs should have to ask its owner anything, so a question fails the
        // test that caused it.
        EXPECT_TRUE(owner.questions.empty());
        return run.Report();
    }

    TempFolder userFolder_{L"kvx user"};
    TempFolder tempFolder_{L"kvx temp"};
    ScopedTempDirectory tempDirectory_;
};

TEST_F(RepairWithProgress, TellsItsStepsInOrderAndAFractionThatOnlyRises) {
    std::wstring input = userFolder_ / L"coll.kvx";
    CreateCollection(input, 30000, 20, 400);
    // The route from the copy's pages is several times faster than the text route, so a
    // larger file shows its bar moving.
    std::wstring large = userFolder_ / L"large.kvx";
    CreateCollection(large, 30000, 20, 1000);
    Database(large).Exec("UPDATE KORVANEL_ATTACHMENTS SET DATA = randomblob(40000);");
    // The flag picks both the file and the route: false repairs the smaller one through text, true
    // the larger one from its pages.
    for (bool fromPages : {false, true}) {
        SCOPED_TRACE(fromPages ? "from the copy's pages" : "through text");
        RecordingProgress progress;
        CancelToken cancel;
        RepairReport report = Repair(fromPages ? large : input, progress, cancel, fromPages);
        EXPECT_EQ(report.caption, L"Result") << ::testing::PrintToString(report.text);
        // The lists must match exactly, so a step told twice fails, and so does PuttingBackRows
        // for a collection that has lost nothing.
        EXPECT_EQ(progress.steps,
                  (std::vector<RepairStep>{RepairStep::CopyingCollection,
                                           RepairStep::CheckingCollection, RepairStep::Rebuilding,
                                           RepairStep::CheckingResult}));
        ExpectForwardOnly(progress.fractions, true);
        // A set drops repeated values, so a bar told the same fraction many times still counts as
        // one position.
        const std::set<double> moves(progress.whileRebuilding.begin(), progress.whileRebuilding.end());
        EXPECT_GE(moves.size(), 3u) << "the rebuild moves the bar as the new file grows";
    }

    // A damaged collection has rows to put back.
    std::string bytes = ReadFileBytes(input);
    // dbstat lists the pages of each tree. An interior page holds the pointers to the pages below
    // it, so blanking one cuts off rows whose own pages are still in the file.
    long long page = Database(input).Scalar(
        "SELECT min(pageno) FROM dbstat WHERE name='KORVANEL_RECORDS' AND pagetype='internal'");
    // Pages count from 1: page 5 would cover bytes 16384 to 20479.
    std::fill_n(bytes.begin() + (page - 1) * 4096, 4096, '\0');
    WriteFileBytes(input, bytes);
    RecordingProgress damaged;
    CancelToken cancel;
    const RepairReport report = Repair(input, damaged, cancel);
    EXPECT_EQ(report.caption, L"Result") << ::testing::PrintToString(report.text);
    EXPECT_EQ(damaged.steps,
              (std::vector<RepairStep>{RepairStep::CopyingCollection,
                                       RepairStep::CheckingCollection, RepairStep::Rebuilding,
                                       RepairStep::PuttingBackRows, RepairStep::CheckingResult}));
    ExpectForwardOnly(damaged.fractions, true);
}

TEST_F(RepairWithProgress, ACancelAtAnyStepChangesNothingAndLeavesNothing) {
    struct Case {
        const char* name;
        bool damaged;
        // Asked once when a step starts, with 0 as the fraction, and again for each fraction told
        // during it. A condition such as f > 0 therefore waits for the first real movement.
        std::function<bool(RepairStep, double)> cancelWhen;  // step started, or fraction told
    };
    // Fractions measure the whole bar and not the single step, so 0.3 must be reached while
    // rebuilding, and the last case fires between 0.99 and the full bar, which a cancelled repair
    // may not show.
    const Case cases[] = {
        {"while copying", false,
         [](RepairStep step, double f) { return step == RepairStep::CopyingCollection && f > 0; }},
        {"while checking the collection", false,
         [](RepairStep step, double) { return step == RepairStep::CheckingCollection; }},
        {"in the middle of the rebuild", false,
         [](RepairStep step, double f) { return step == RepairStep::Rebuilding && f > 0.3; }},
        {"while putting back rows", true,
         [](RepairStep step, double) { return step == RepairStep::PuttingBackRows; }},
        {"while checking the result", false,
         [](RepairStep step, double) { return step == RepairStep::CheckingResult; }},
        {"after the result was checked, before it is moved into place", false,
         [](RepairStep step, double f) { return step == RepairStep::CheckingResult && f > 0.99; }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::wstring input = userFolder_ / L"coll.kvx";
        std::wstring fixed = userFolder_ / L"coll_fixed.kvx";
        CreateCollection(input, 30000, 20, 400);
        // A sound collection never enters PuttingBackRows, so that case would not reach its point
        // without the blanked page.
        if (testCase.damaged) {
            std::string bytes = ReadFileBytes(input);
            long long page = Database(input).Scalar(
                "SELECT min(pageno) FROM dbstat WHERE name='KORVANEL_RECORDS' AND"
                " pagetype='internal'");
            std::fill_n(bytes.begin() + (page - 1) * 4096, 4096, '\0');
            WriteFileBytes(input, bytes);
        }
        WriteFileBytes(fixed, "an earlier repair");
        // Taken after any damage was written, so the later comparison proves that the repair left
        // even a damaged input as it found it.
        const std::string inputBytes = ReadFileBytes(input);

        RecordingProgress progress;
        CancelToken cancel;
        RepairStep current = RepairStep::CopyingCollection;
        // The step is noted before the condition is asked, since onFraction judges later fractions
        // by it. Both callbacks run under the recorder's lock, so the shared variable needs none
        // of its own.
        progress.onStep = [&](RepairStep step) {
            current = step;
            if (testCase.cancelWhen(step, 0)) {
                cancel.Cancel();
            }
        };
        progress.onFraction = [&](double f) {
            if (testCase.cancelWhen(current, f)) {
                cancel.Cancel();
            }
        };
        RepairReport report = Repair(input, progress, cancel);
        // Without this check, a condition that never came true would show only as a wrong report,
        // with nothing to say why.
        EXPECT_TRUE(cancel.IsCancelled()) << "the case must reach its point";
        EXPECT_EQ(report.text, L"The repair was cancelled. Nothing was changed.");
        EXPECT_EQ(report.caption, L"Result");
        EXPECT_TRUE(report.information);
        ExpectForwardOnly(progress.fractions, false);
        EXPECT_EQ(ReadFileBytes(input), inputBytes);
        EXPECT_EQ(ReadFileBytes(fixed), "an earlier repair");
        // Comparing the full listing also catches an unfinished result left beside the input under
        // a name the test does not know.
        EXPECT_EQ(ListFolder(userFolder_.Path()),
                  (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
        EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
        // The next case creates both files anew, so nothing from this one may carry over.
        std::filesystem::remove(input);
        std::filesystem::remove(fixed);
    }
}

TEST_F(RepairWithProgress, ACancelFromAnotherThreadStopsTheShellsAtOnce) {
    std::wstring input = userFolder_ / L"coll.kvx";
    CreateCollection(input, 60000, 20, 800);
    RecordingProgress progress;
    CancelToken cancel;
    // Set by whichever thread reports progress and read by the cancelling one, so it has to be
    // atomic.
    std::atomic<bool> halfway{false};
    progress.onFraction = [&](double f) {
        if (f > 0.3) {
            halfway = true;
        }
    };
    std::atomic<DWORD> cancelledAt{0};
    std::thread window([&] {
        while (!halfway) {
            ::Sleep(5);
        }
        // The time is noted before the cancel, so the measured span covers all of the repair's
        // reaction to it.
        cancelledAt = ::GetTickCount();
        cancel.Cancel();
    });
    RepairReport report = Repair(input, progress, cancel);
    // Read before the join, so that waiting for the other thread does not count towards the
    // repair's time.
    DWORD ended = ::GetTickCount();
    window.join();
    EXPECT_EQ(report.text, L"The repair was cancelled. Nothing was changed.");
    // Unsigned subtraction stays right when the tick count wraps to 0: a cancel 10 ticks before
    // the wrap and an end 5 ticks after it give 15.
    EXPECT_LT(ended - cancelledAt, 2000u) << "the shells stop within two seconds";
    EXPECT_EQ(ListFolder(userFolder_.Path()), std::vector<std::wstring>{L"coll.kvx"});
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

}  // namespace

namespace {

TEST_F(RepairWithProgress, AnUnfinishedResultRemovedByAnotherProgramIsNamedAsTheReason) {
    const std::wstring input = userFolder_ / L"coll.kvx";
    CreateCollection(input, 2000, 10, 20);
    WriteFileBytes(userFolder_ / L"coll_fixed.kvx", "an earlier result");
    RecordingProgress progress;
    // The test plays the other program here. It waits for CheckingResult, when the rebuilt file
    // lies in the folder but has not yet taken its final name.
    progress.onStep = [&](RepairStep step) {
        if (step != RepairStep::CheckingResult) {
            return;
        }
        // The names are collected before the loop begins, so removing files does not disturb the
        // walk. The earlier result does not contain the searched text and is spared.
        for (const std::wstring& name : ListFolder(userFolder_.Path())) {
            if (name.find(L"_fixing-") != std::wstring::npos) {
                std::filesystem::remove(userFolder_.Path() / name);
            }
        }
    };
    CancelToken cancel;
    RepairReport report = Repair(input, progress, cancel);
    EXPECT_EQ(report.text, L"The collection file could not be reconstructed from:\r\n" + input +
                               L"\r\n\r\nAnother program removed the unfinished repaired file "
                               L"during the repair.");
    // An earlier result may give way only to a finished one, so it must outlive a repair that
    // fails this late.
    EXPECT_EQ(ReadFileBytes(userFolder_ / L"coll_fixed.kvx"), "an earlier result");
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
}

TEST_F(RepairWithProgress, ANameTooLongForTheFolderIsNamedAsTheReason) {
    struct Case {
        std::wstring name;
        std::function<void(const std::filesystem::path&)> make;
        std::wstring reason;
    };
    // The input's own name has 244 characters and can be created. The suffix adds 20 to the 240
    // before the extension, which makes 260.
    const Case cases[] = {
        // With "_fixing-12345678.tmp" the unfinished result's name passes 255 characters.
        {std::wstring(240, L'n') + L".kvx",
         [](const std::filesystem::path& file) { CreateCollection(file, 10, 2, 2); },
         L"The name of the collection file is too long for its folder's file system to hold a "
         L"repaired file beside it."},
    };
    for (const Case& testCase : cases) {
        const std::filesystem::path input = userFolder_.Path() / testCase.name;
        testCase.make(input);
        RecordingProgress progress;
        CancelToken cancel;
        RepairReport report = Repair(input.wstring(), progress, cancel);
        EXPECT_EQ(report.text, L"The collection file could not be reconstructed from:\r\n" +
                                   input.wstring() + L"\r\n\r\n" + testCase.reason);
        // The refusal must leave only the input behind, with no partly written file under some
        // shorter name.
        EXPECT_EQ(ListFolder(userFolder_.Path()), std::vector<std::wstring>{testCase.name});
        std::filesystem::remove(input);
    }
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

}  // namespace
