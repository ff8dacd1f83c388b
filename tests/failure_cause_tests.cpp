/*
 * Runs a table of failures through WithItsCause and checks that a vanished result turns them into
 * ResultRemoved, while failures with nothing vanished come back as they went in.
 */
#include <gtest/gtest.h>

#include "repair/base/FailureCause.h"

namespace {

TEST(FailureCause, NamesWhatTheFailingStepCouldNotKnow) {
    struct Case {
        Failure failure;
        bool vanished;
        Failure expected;
    };
    const Case cases[] = {
        {Failure::CheckFailed, true, Failure::ResultRemoved},
        {Failure::TargetFolderNotWritable, true, Failure::ResultRemoved},
        // A failure with a reason of its own keeps it.
        {Failure::TargetDiskFull, false, Failure::TargetDiskFull},
        {Failure::CheckFailed, false, Failure::CheckFailed},
    };
    for (const Case& testCase : cases) {
        Outcome outcome =
            WithItsCause(Outcome::Fail(testCase.failure, L"its own words"), testCase.vanished);
        EXPECT_EQ(outcome.failure(), testCase.expected) << static_cast<int>(testCase.failure);
        // A replaced failure must come back with an empty detail; one that stays the same keeps
        // its own words.
        EXPECT_EQ(outcome.detail(),
                  testCase.expected == testCase.failure ? L"its own words" : L"");
    }
}

}  // namespace
