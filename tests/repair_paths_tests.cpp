/*
 * Checks the path rules of the repair as pure string work, from the name of the input to the names
 * of the files written beside it. An input path yields a base, from which come the fixed path and,
 * with a run's token, the unfinished path. The names made for unfinished results are fed back to
 * the check that recognises them, because the two must agree. Relative and mixed-slash paths are
 * tested separately, against the current directory.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "repair/base/RepairPaths.h"
#include "repair/shell/RunFolder.h"

namespace {

struct PathCase {
    const wchar_t* input;
    const wchar_t* fixed;
};

// The extension is cut at the last dot of the last component and replaced whatever it was, so
// coll.backup.kvx loses only .kvx. An ending with a space in it, as in "coll.kvx old", counts as
// part of the name and stays.
const PathCase kPathCases[] = {
    {L"D:\\data\\coll.kvx", L"D:\\data\\coll_fixed.kvx"},
    {L"D:\\data\\coll", L"D:\\data\\coll_fixed.kvx"},
    {L"D:\\my.data\\coll", L"D:\\my.data\\coll_fixed.kvx"},
    {L"D:\\data\\coll.kvx old", L"D:\\data\\coll.kvx old_fixed.kvx"},
    {L"D:\\data\\coll.backup.kvx", L"D:\\data\\coll.backup_fixed.kvx"},
    {L"D:\\data\\coll.db", L"D:\\data\\coll_fixed.kvx"},
    // Names keep every character the user gave them.
    {L"D:\\data\\it's.kvx", L"D:\\data\\it's_fixed.kvx"},
    {L"D:\\Bob's\\coll.kvx", L"D:\\Bob's\\coll_fixed.kvx"},
    {L"D:\\Today's data\\O'Brien's.kvx", L"D:\\Today's data\\O'Brien's_fixed.kvx"},
    // A forward slash separates components too: the dot of a folder starts no extension.
    {L"Z:/data/my.folder/coll", L"Z:/data/my.folder/coll_fixed.kvx"},
    {L"Z:\\data/my.folder\\coll.kvx", L"Z:\\data/my.folder\\coll_fixed.kvx"},
    {L"\\\\server\\share\\Sammlung \x00C4rger.kvx",
     L"\\\\server\\share\\Sammlung \x00C4rger_fixed.kvx"},
};

// Found by googletest through the namespace of PathCase, so it must stay in it. Otherwise a
// failure would show the struct's raw bytes, which are two pointers.
void PrintTo(const PathCase& testCase, std::ostream* out) {
    *out << ::testing::PrintToString(testCase.input);
}

class DerivedPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(DerivedPaths, FixedPathLiesNextToTheInputUnderItsOwnName) {
    RepairPaths paths = DeriveRepairPaths(GetParam().input);
    EXPECT_EQ(paths.inputPath, GetParam().input) << "the input path is never changed";
    EXPECT_EQ(paths.fixedPath, GetParam().fixed);
    std::wstring unfinished = UnfinishedResultPath(paths, L"0a1b2c3d");
    EXPECT_EQ(unfinished, paths.base + L"_fixing-0a1b2c3d.tmp");
    EXPECT_TRUE(IsUnfinishedResultName(unfinished)) << "the sweep must recognise it";
}

INSTANTIATE_TEST_SUITE_P(Examples, DerivedPaths, ::testing::ValuesIn(kPathCases));

// A plain TEST may share this name: the parameterised suite is registered as
// Examples/DerivedPaths.
TEST(DerivedPaths, LongestInputStillGetsItsSuffix) {
    // 3 + 247 + 1 characters of folder and 8 of name make 259, the most that MAX_PATH allows
    // beside the terminating null. The fixed path has 265, so a buffer of MAX_PATH characters
    // could not hold it.
    std::wstring directory = L"C:\\" + std::wstring(247, L'd') + L"\\";
    std::wstring input = directory + L"coll.kvx";
    ASSERT_EQ(input.size(), 259u);
    EXPECT_EQ(DeriveRepairPaths(input).fixedPath, directory + L"coll_fixed.kvx");
}

TEST(FullPath, RelativePathsAndSlashesBecomeOneFullPath) {
    wchar_t current[MAX_PATH] = {};
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, current), 0u);
    std::wstring here = current;
    // Only a drive's root comes back with a trailing backslash.
    if (here.back() != L'\\') {
        here += L'\\';
    }
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"x.kvx", here + L"x.kvx"},
        {L"sub/my.folder/coll", here + L"sub\\my.folder\\coll"},
        {L"Z:/a/b/../c.kvx", L"Z:\\a\\c.kvx"},
        {L"D:\\data\\.\\coll.kvx", L"D:\\data\\coll.kvx"},
    };
    for (const auto& [path, expected] : cases) {
        std::wstring full;
        ASSERT_TRUE(MakeFullPath(path, full)) << ::testing::PrintToString(path);
        EXPECT_EQ(full, expected);
    }
    std::wstring full;
    EXPECT_FALSE(MakeFullPath(L"", full));
    // The length is given so that the null character becomes part of the string; without it the
    // path would be just "a", which is valid.
    EXPECT_FALSE(MakeFullPath(std::wstring(L"a\0b", 3), full));
    // 312 characters, beyond MAX_PATH: the path must come back neither cut nor prefixed.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'd') + L"\\coll.kvx";
    ASSERT_TRUE(MakeFullPath(longPath, full));
    EXPECT_EQ(full, longPath);
}

TEST(UnfinishedResultName, OnlyTheRepairsOwnNamesAreRecognised) {
    // The sweep after a crash deletes what a run folder names, and nothing of any other shape.
    for (const wchar_t* name : {L"D:\\data\\coll_fixing-0a1b2c3d.tmp", L"coll_fixing-ffffffff.tmp",
                                L"D:\\it's\\a_fixing-_fixing-12345678.tmp"}) {
        EXPECT_TRUE(IsUnfinishedResultName(name)) << ::testing::PrintToString(name);
    }
    // The token must be exactly eight lower-case hexadecimal digits, so seven, nine, capitals and
    // a "g" all fail. In the last name the pattern belongs to a folder, and only the file's own
    // name counts.
    for (const wchar_t* name :
         {L"", L"D:\\data\\coll.kvx", L"D:\\data\\coll_fixed.kvx", L"D:\\data\\coll_fixing.tmp",
          L"D:\\data\\coll_fixing-0a1b2c3.tmp", L"D:\\data\\coll_fixing-0a1b2c3d4.tmp",
          L"D:\\data\\coll_fixing-0A1B2C3D.tmp", L"D:\\data\\coll_fixing-0a1b2c3g.tmp",
          L"D:\\data\\coll_fixing-0a1b2c3d.kvx", L"D:\\x_fixing-0a1b2c3d.tmp\\other.kvx"}) {
        EXPECT_FALSE(IsUnfinishedResultName(name)) << ::testing::PrintToString(name);
    }
}

}  // namespace
