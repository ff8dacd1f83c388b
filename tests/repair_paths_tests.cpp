#include <gtest/gtest.h>

#include "repair/RepairPaths.h"

namespace {

struct PathCase {
    const wchar_t* input;
    const wchar_t* fixed;
    const wchar_t* script;
};

const PathCase kPathCases[] = {
    {L"D:\\data\\coll.kvx", L"D:\\data\\coll_fixed.kvx", L"D:\\data\\coll_fixing.tmp"},
    {L"D:\\data\\coll", L"D:\\data\\coll_fixed.kvx", L"D:\\data\\coll_fixing.tmp"},
    {L"D:\\my.data\\coll", L"D:\\my.data\\coll_fixed.kvx", L"D:\\my.data\\coll_fixing.tmp"},
    {L"D:\\data\\coll.kvx old", L"D:\\data\\coll.kvx old_fixed.kvx",
     L"D:\\data\\coll.kvx old_fixing.tmp"},
    {L"D:\\data\\coll.backup.kvx", L"D:\\data\\coll.backup_fixed.kvx",
     L"D:\\data\\coll.backup_fixing.tmp"},
    {L"D:\\data\\coll.db", L"D:\\data\\coll_fixed.kvx", L"D:\\data\\coll_fixing.tmp"},
    {L"D:\\Today's data\\coll.kvx", L"D:\\Todays data\\coll_fixed.kvx",
     L"D:\\Todays data\\coll_fixing.tmp"},
    {L"D:\\it's \"x\"\\a'b.kvx", L"D:\\its x\\ab_fixed.kvx", L"D:\\its x\\ab_fixing.tmp"},
};

void PrintTo(const PathCase& testCase, std::ostream* out) {
    *out << ::testing::PrintToString(testCase.input);
}

class DerivedPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(DerivedPaths, FixedAndScriptPathsLieNextToTheInput) {
    RepairPaths paths = DeriveRepairPaths(GetParam().input);
    EXPECT_EQ(paths.inputPath, GetParam().input) << "the input path is never changed";
    EXPECT_EQ(paths.fixedPath, GetParam().fixed);
    EXPECT_EQ(paths.scriptPath, GetParam().script);
}

INSTANTIATE_TEST_SUITE_P(Examples, DerivedPaths, ::testing::ValuesIn(kPathCases));

TEST(DerivedPaths, LongestInputStillGetsItsSuffixes) {
    std::wstring directory = L"C:\\" + std::wstring(247, L'd') + L"\\";
    std::wstring input = directory + L"coll.kvx";
    ASSERT_EQ(input.size(), 259u);
    RepairPaths paths = DeriveRepairPaths(input);
    EXPECT_EQ(paths.fixedPath, directory + L"coll_fixed.kvx");
    EXPECT_EQ(paths.scriptPath, directory + L"coll_fixing.tmp");
}

TEST(ShellArguments, PathsAreQuotedAndTheRebuildRunsInSafeMode) {
    EXPECT_EQ(DumpArguments(L"C:\\Temp\\KvxRepair-1\\collection.kvx"),
              L"-safe -mmap 268435456 \"C:\\Temp\\KvxRepair-1\\collection.kvx\" .dump");
    EXPECT_EQ(RecoverArguments(L"C:\\Temp\\KvxRepair-1\\collection.kvx"),
              L"-safe -mmap 268435456 \"C:\\Temp\\KvxRepair-1\\collection.kvx\" "
              L"\".recover --ignore-freelist\"");
    EXPECT_EQ(RebuildArguments(L"D:\\data\\coll_fixed.kvx", L"D:\\data\\coll_fixing.tmp", L"ab12"),
              L"-safe -nonce ab12 \"D:\\data\\coll_fixed.kvx\" \".dbconfig defensive off\" "
              L"\".nonce ab12\" "
              L"\".read 'D:\\data\\coll_fixing.tmp'\"");
}

}  // namespace
