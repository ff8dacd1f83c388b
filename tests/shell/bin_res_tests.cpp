/*
 * Checks that a binary resource is written to disk byte for byte, using the tool image embedded in
 * the test program itself as the reference. Each write goes through BinRes::WriteResourceToFile
 * and is compared with the bytes read directly through the Windows resource functions. The cases
 * vary the target: a folder with or without a backslash, an empty directory, a larger old file,
 * and targets that cannot be opened.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "repair/shell/BinRes.h"
#include "support/TempFolder.h"

using testing_support::ReadFileBytes;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

std::string ToolImage() {
    // A null module means the running executable, so the test program must carry resource BIN 201
    // itself.
    HRSRC resource = ::FindResourceW(nullptr, MAKEINTRESOURCEW(201), L"BIN");
    EXPECT_NE(resource, nullptr);
    const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(nullptr, resource)));
    return std::string(bytes, ::SizeofResource(nullptr, resource));
}

TEST(BinRes, ToolImageIsAnExecutable) {
    std::string image = ToolImage();
    ASSERT_GT(image.size(), 100000u);
    EXPECT_EQ(image.substr(0, 2), "MZ");
}

TEST(BinRes, WritesTheImageWithOrWithoutATrailingBackslash) {
    for (const wchar_t* separator : {L"\\", L""}) {
        TempFolder folder;
        EXPECT_TRUE(BinRes::WriteResourceToFile(L"BIN", 201, L"sqlite3.exe", folder.Path().wstring() + separator));
        EXPECT_EQ(ReadFileBytes(folder.Path() / L"sqlite3.exe"), ToolImage());
        // The whole listing is compared, so a stray second file would fail too.
        EXPECT_EQ(testing_support::ListFolder(folder.Path()),
                  std::vector<std::wstring>{L"sqlite3.exe"});
    }
}

TEST(BinRes, EmptyDirectoryMeansNextToTheProgram) {
    std::filesystem::path target =
        std::filesystem::path(BinRes::ProgramDirectory()) / L"bin_res_test_copy.exe";
    EXPECT_TRUE(BinRes::WriteResourceToFile(L"BIN", 201, L"bin_res_test_copy.exe", L""));
    EXPECT_EQ(ReadFileBytes(target), ToolImage());
    // This copy lies beside the test program, not in a TempFolder, so nothing else would remove
    // it.
    std::filesystem::remove(target);
}

TEST(BinRes, ProgramDirectoryHoldsTheRunningExecutable) {
    std::wstring directory = BinRes::ProgramDirectory();
    EXPECT_NE(directory.back(), L'\\');
    // Ties the test to the file name of its own executable; renaming that target breaks it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(directory) / L"engine_tests.exe"));
}

TEST(BinRes, LargerExistingFileIsTruncatedToTheImage) {
    TempFolder folder;
    std::string image = ToolImage();
    // Longer than the image by 12345 bytes, so a write without truncation would leave a tail of
    // 'x'.
    WriteFileBytes(folder.Path() / L"sqlite3.exe", std::string(image.size() + 12345, 'x'));
    EXPECT_TRUE(BinRes::WriteResourceToFile(L"BIN", 201, L"sqlite3.exe", folder.Path().wstring()));
    EXPECT_EQ(ReadFileBytes(folder.Path() / L"sqlite3.exe"), image);
}

TEST(BinRes, FileThatCannotBeOpenedStaysUnchanged) {
    TempFolder folder;
    std::wstring target = folder / L"sqlite3.exe";
    WriteFileBytes(target, "locked content");
    // Share mode 0 refuses every other open until the handle is closed.
    HANDLE exclusive = ::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(BinRes::WriteResourceToFile(L"BIN", 201, L"sqlite3.exe", folder.Path().wstring()));
    ::CloseHandle(exclusive);
    EXPECT_EQ(ReadFileBytes(target), "locked content");

    EXPECT_FALSE(BinRes::WriteResourceToFile(L"BIN", 201, L"sqlite3.exe", folder / L"missing folder"));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / L"missing folder"));
}

}  // namespace
