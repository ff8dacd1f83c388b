#include <gtest/gtest.h>

#include "repair/FailureCause.h"

namespace {

TEST(FailureCause, NamesWhatTheFailingStepCouldNotKnow) {
    const std::wstring wal = L"D:\\data\\coll.kvx-wal";
    struct Case {
        Failure failure;
        bool vanished;
        WalFit fit;
        Failure expected;
    };
    const Case cases[] = {
        {Failure::CheckFailed, true, WalFit::OtherPageSize, Failure::ResultRemoved},
        {Failure::TargetFolderNotWritable, true, WalFit::NoLog, Failure::ResultRemoved},
        {Failure::NothingRecovered, false, WalFit::OtherPageSize, Failure::WalOfAnotherDatabase},
        {Failure::CheckFailed, false, WalFit::OtherPageSize, Failure::WalOfAnotherDatabase},
        {Failure::ExportFailed, false, WalFit::OtherPageSize, Failure::WalOfAnotherDatabase},
        {Failure::RebuildFailed, false, WalFit::OtherPageSize, Failure::WalOfAnotherDatabase},
        // A failure with a reason of its own keeps it.
        {Failure::TargetDiskFull, false, WalFit::OtherPageSize, Failure::TargetDiskFull},
        {Failure::Cancelled, false, WalFit::OtherPageSize, Failure::Cancelled},
        // A -wal that is no log, or fits, explains nothing.
        {Failure::CheckFailed, false, WalFit::NotALog, Failure::CheckFailed},
        {Failure::CheckFailed, false, WalFit::Fits, Failure::CheckFailed},
    };
    for (const Case& testCase : cases) {
        Outcome outcome = WithItsCause(Outcome::Fail(testCase.failure, L"its own words"),
                                       testCase.vanished, testCase.fit, wal);
        EXPECT_EQ(outcome.failure(), testCase.expected) << static_cast<int>(testCase.failure);
        EXPECT_EQ(outcome.detail(), testCase.expected == Failure::WalOfAnotherDatabase ? wal
                                    : testCase.expected == testCase.failure ? L"its own words"
                                                                            : L"");
    }
}

}  // namespace
