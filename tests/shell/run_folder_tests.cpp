// The private folder of a repair and the tool image written into it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "repair/shell/BinRes.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/ToolImage.h"
#include "support/TempFolder.h"

using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

std::wstring WithBackslash(const TempFolder& folder) { return folder.Path().wstring() + L"\\"; }

TEST(RunFolder, EachRepairGetsItsOwnAndASweepLeavesFoldersInUseAlone) {
    TempFolder temp(L"kvx runs");
    RunFolder first;
    RunFolder second;
    ASSERT_TRUE(first.Create(WithBackslash(temp)));
    ASSERT_TRUE(second.Create(WithBackslash(temp)));
    EXPECT_NE(first.Path(), second.Path());
    std::wstring name = std::filesystem::path(first.Path()).filename().wstring();
    EXPECT_EQ(name.size(), 10u + 32u) << "KvxRepair- and 128 random bits";
    EXPECT_EQ(name.rfind(L"KvxRepair-", 0), 0u);
    WriteFileBytes(first.PathOf(L"collection.kvx"), "a copy");
    WriteFileBytes(second.PathOf(L"collection.kvx"), "another copy");

    RunFolder::RemoveAbandoned(WithBackslash(temp));
    EXPECT_EQ(ListFolder(temp.Path()).size(), 2u) << "both are held by running repairs";
    EXPECT_FALSE(::RemoveDirectoryW(first.Path().c_str())) << "nobody can remove a held folder";

    std::wstring firstPath = first.Path();
    first.Remove();
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    EXPECT_EQ(ReadFileBytes(second.PathOf(L"collection.kvx")), "another copy");
    second.Remove();
    EXPECT_TRUE(ListFolder(temp.Path()).empty());
}

TEST(RunFolder, ASweepRemovesWhatAnEndedRepairLeftAndNothingElse) {
    TempFolder temp(L"kvx runs");
    TempFolder user(L"kvx user");
    std::wstring unfinished = user / L"coll_fixing-0a1b2c3d.tmp";
    WriteFileBytes(unfinished, "half a database");
    WriteFileBytes(unfinished + L"-journal", "its journal");
    WriteFileBytes(user / L"coll.kvx", "the collection");
    WriteFileBytes(user / L"coll_fixed.kvx", "an earlier result");

    // What a killed repair leaves: its folder, no longer held, naming its unfinished result.
    std::wstring abandoned;
    {
        RunFolder killed;
        ASSERT_TRUE(killed.Create(WithBackslash(temp)));
        ASSERT_TRUE(killed.RecordOutsideFile(unfinished));
        WriteFileBytes(killed.PathOf(L"sqlite3.exe"), "image");
        abandoned = killed.Path();
        // Keeps the folder, as a process that is killed would.
        RunFolder moved(std::move(killed));
        std::filesystem::path copy = temp.Path() / L"copy";
        std::filesystem::copy(abandoned, copy);
        moved.Remove();
        std::filesystem::rename(copy, abandoned);
    }
    // Folders of other shapes are somebody else's.
    std::filesystem::create_directory(temp.Path() / L"KvxRepair-notours");
    std::filesystem::create_directory(temp.Path() / L"KvxRepair-0123456789abcdef");
    RunFolder running;
    ASSERT_TRUE(running.Create(WithBackslash(temp)));

    RunFolder::RemoveAbandoned(WithBackslash(temp));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_EQ(ListFolder(user.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(std::filesystem::exists(running.Path()));
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / L"KvxRepair-notours"));
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / L"KvxRepair-0123456789abcdef"));
}

TEST(RunFolder, OnlyUnfinishedResultsCanBeRecorded) {
    TempFolder temp(L"kvx runs");
    RunFolder folder;
    ASSERT_TRUE(folder.Create(WithBackslash(temp)));
    EXPECT_FALSE(folder.RecordOutsideFile(L"D:\\data\\coll.kvx"));
    EXPECT_FALSE(folder.RecordOutsideFile(L"D:\\data\\coll_fixed.kvx"));
    EXPECT_TRUE(folder.RecordOutsideFile(L"D:\\data\\coll_fixing-0a1b2c3d.tmp"));
}

TEST(ToolImage, IsWrittenOnlyIntoANewFileAndHeldAgainstChanges) {
    TempFolder folder(L"kvx tool");
    std::string_view image = BinRes::Find(L"BIN", 201);
    ASSERT_GT(image.size(), 100000u);

    std::wstring planted = folder / L"planted.exe";
    WriteFileBytes(planted, "somebody else's program");
    ToolImage refused;
    Outcome outcome = refused.Write(planted);
    EXPECT_EQ(outcome.failure(), Failure::CannotStart);
    EXPECT_EQ(ReadFileBytes(planted), "somebody else's program");

    ToolImage tool;
    ASSERT_TRUE(tool.Write(folder / L"sqlite3.exe"));
    EXPECT_EQ(ReadFileBytes(tool.Path()), std::string(image));
    HANDLE writer = ::CreateFileW(tool.Path().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "nobody can change it while it is held";
    ::CloseHandle(writer);
    EXPECT_FALSE(::DeleteFileW(tool.Path().c_str()));
    EXPECT_FALSE(::MoveFileExW(planted.c_str(), tool.Path().c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFileBytes(tool.Path()), std::string(image));
}

}  // namespace
