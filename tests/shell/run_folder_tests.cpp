// The private folder of a repair and the tool image written into it.
#include <gtest/gtest.h>

#include "winkit/Handle.h"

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

// The tests pass the base folder to Create and RemoveAbandoned with its trailing backslash.
std::wstring WithBackslash(const TempFolder& folder) { return folder.Path().wstring() + L"\\"; }

TEST(RunFolder, EachRepairGetsItsOwnAndASweepLeavesFoldersInUseAlone) {
    TempFolder temp(L"kvx runs");
    RunFolder first;
    RunFolder second;
    ASSERT_TRUE(first.Create(WithBackslash(temp)));
    ASSERT_TRUE(second.Create(WithBackslash(temp)));
    // Both folders lie in the same base, so only their random names keep two repairs apart.
    EXPECT_NE(first.Path(), second.Path());
    std::wstring name = std::filesystem::path(first.Path()).filename().wstring();
    EXPECT_EQ(name.size(), 10u + 32u) << "KvxRepair- and 128 random bits";
    EXPECT_EQ(name.rfind(L"KvxRepair-", 0), 0u);
    WriteFileBytes(first.PathOf(L"collection.kvx"), "a copy");
    WriteFileBytes(second.PathOf(L"collection.kvx"), "another copy");

    RunFolder::RemoveAbandoned(WithBackslash(temp));
    EXPECT_EQ(ListFolder(temp.Path()).size(), 2u) << "both are held by running repairs";
    EXPECT_FALSE(::RemoveDirectoryW(first.Path().c_str())) << "nobody can remove a held folder";

    // Copied first, so that the check after Remove() does not depend on what Path() returns by
    // then.
    std::wstring firstPath = first.Path();
    first.Remove();
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    // Removing one run folder must leave the other repair's files readable.
    EXPECT_EQ(ReadFileBytes(second.PathOf(L"collection.kvx")), "another copy");
    second.Remove();
    EXPECT_TRUE(ListFolder(temp.Path()).empty());
}

TEST(RunFolder, ASweepRemovesWhatAnEndedRepairLeftAndNothingElse) {
    TempFolder temp(L"kvx runs");
    TempFolder user(L"kvx user");
    // The name has the form of an unfinished result, "_fixing-" with eight hex digits and ".tmp".
    // Of the four files made here, this one and its journal are to go; the collection and the
    // earlier result must stay.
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
        // Records the path in the run folder, which is how a later sweep learns of a file that
        // lies outside it.
        ASSERT_TRUE(killed.RecordOutsideFile(unfinished));
        WriteFileBytes(killed.PathOf(L"sqlite3.exe"), "image");
        abandoned = killed.Path();
        // Keeps the folder, as a process that is killed would.
        RunFolder moved(std::move(killed));
        // The copy carries the files and the record but is not held by any RunFolder. Once the
        // held original is removed, the copy takes over its name, and the sweep finds a complete
        // folder that nobody holds.
        std::filesystem::path copy = temp.Path() / L"copy";
        std::filesystem::copy(abandoned, copy);
        moved.Remove();
        std::filesystem::rename(copy, abandoned);
    }
    // Folders of other shapes are somebody else's.
    std::filesystem::create_directory(temp.Path() / L"KvxRepair-notours");
    // The right prefix, but 16 digits instead of 32.
    std::filesystem::create_directory(temp.Path() / L"KvxRepair-0123456789abcdef");
    // One digit too many, so a check that only asks for at least 32 digits would fail here.
    const std::wstring longer = L"KvxRepair-" + std::wstring(33, L'a');
    std::filesystem::create_directory(temp.Path() / longer);
    RunFolder running;
    ASSERT_TRUE(running.Create(WithBackslash(temp)));

    RunFolder::RemoveAbandoned(WithBackslash(temp));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    // The journal was never recorded by itself; it has to go along with the result it belongs to.
    EXPECT_EQ(ListFolder(user.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(std::filesystem::exists(running.Path()));
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / L"KvxRepair-notours"));
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / L"KvxRepair-0123456789abcdef"));
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / longer)) << "33 digits are not a run folder's";
}

TEST(RunFolder, OnlyUnfinishedResultsCanBeRecorded) {
    TempFolder temp(L"kvx runs");
    RunFolder folder;
    ASSERT_TRUE(folder.Create(WithBackslash(temp)));
    // The test creates none of these files. The three paths differ only in the file name, and only
    // the one in the form of an unfinished result is accepted.
    EXPECT_FALSE(folder.RecordOutsideFile(L"D:\\data\\coll.kvx"));
    EXPECT_FALSE(folder.RecordOutsideFile(L"D:\\data\\coll_fixed.kvx"));
    EXPECT_TRUE(folder.RecordOutsideFile(L"D:\\data\\coll_fixing-0a1b2c3d.tmp"));
}

TEST(ToolImage, IsWrittenOnlyIntoANewFileAndHeldAgainstChanges) {
    TempFolder folder(L"kvx tool");
    // A view of the image in the program's own resources, used below as the reference for what
    // reaches the disk.
    std::string_view image = BinRes::Find(L"BIN", 201);
    ASSERT_GT(image.size(), 100000u);

    std::wstring planted = folder / L"planted.exe";
    WriteFileBytes(planted, "somebody else's program");
    ToolImage refused;
    // An existing file at the target makes the write fail and stays as it was, so a program put
    // there beforehand is neither overwritten nor taken for the tool.
    Outcome outcome = refused.Write(planted);
    EXPECT_EQ(outcome.failure(), Failure::CannotStart);
    EXPECT_EQ(ReadFileBytes(planted), "somebody else's program");

    ToolImage tool;
    ASSERT_TRUE(tool.Write(folder / L"sqlite3.exe"));
    EXPECT_EQ(ReadFileBytes(tool.Path()), std::string(image));
    // This open shares reading, writing and deleting, so a refusal can only come from the handle
    // that the tool keeps on its file.
    HANDLE writer = ::CreateFileW(tool.Path().c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "nobody can change it while it is held";
    ::CloseHandle(writer);
    EXPECT_FALSE(::DeleteFileW(tool.Path().c_str()));
    // Replacing the file by a rename must fail like writing and deleting do. The source is the
    // refused file from above, which still exists.
    EXPECT_FALSE(::MoveFileExW(planted.c_str(), tool.Path().c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFileBytes(tool.Path()), std::string(image));
}

}  // namespace

namespace {

// A folder of the user's that links named like run folders point at.
struct Victim {
    // Makes one file at the top and one in a subfolder, so that both a shallow and a recursive
    // deletion through a link would be noticed.
    explicit Victim(const TempFolder& temp) : path(temp.Path() / L"precious") {
        std::filesystem::create_directory(path);
        WriteFileBytes(path / L"letter.txt", "keep me");
        std::filesystem::create_directory(path / L"photos");
        WriteFileBytes(path / L"photos" / L"cat.jpg", "keep me too");
    }
    // Compares contents, not mere existence, so an emptied file fails as well.
    void ExpectUntouched() const {
        EXPECT_EQ(ReadFileBytes(path / L"letter.txt"), "keep me");
        EXPECT_EQ(ReadFileBytes(path / L"photos" / L"cat.jpg"), "keep me too");
    }
    std::filesystem::path path;
};

TEST(RunFolder, ASweepNeverFollowsALink) {
    TempFolder temp(L"kvx links");
    Victim victim(temp);
    const std::wstring base = WithBackslash(temp);
    // A link named like a run folder, and a real abandoned run folder with a link inside.
    const std::wstring outerLink = base + L"KvxRepair-" + std::wstring(32, L'a');
    // Windows may refuse to create links without the needed right. The test then stops here, since
    // without the link it would prove nothing.
    ASSERT_TRUE(::CreateSymbolicLinkW(outerLink.c_str(), victim.path.c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY))
        << "this platform makes no links; error " << ::GetLastError();
    // Letters 'a' and 'b' are hex digits, so both names have the full shape of a run folder's: the
    // prefix and 32 digits.
    const std::filesystem::path abandoned = base + L"KvxRepair-" + std::wstring(32, L'b');
    std::filesystem::create_directory(abandoned);
    WriteFileBytes(abandoned / L"sqlite3.exe", "a tool");
    // A real subfolder beside the link: the sweep has to descend into this one but not into the
    // link.
    std::filesystem::create_directory(abandoned / L"below");
    WriteFileBytes(abandoned / L"below" / L"input-1.sql", "SELECT 1;");
    ASSERT_TRUE(::CreateSymbolicLinkW((abandoned / L"inner").c_str(), victim.path.c_str(),
                                      SYMBOLIC_LINK_FLAG_DIRECTORY));

    RunFolder::RemoveAbandoned(base);

    victim.ExpectUntouched();
    // Where the platform opens a link as itself, the sweep removes it so, and the abandoned
    // folder goes whole.
    auto opensLinksAsThemselves = [&victim, &base] {
        const std::wstring probe = base + L"probe";
        // Without a probe link the question stays open, and the stricter check further down is
        // skipped.
        if (!::CreateSymbolicLinkW(probe.c_str(), victim.path.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
            return false;
        }
        // FILE_FLAG_OPEN_REPARSE_POINT asks for the link instead of its target, and
        // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all.
        winkit::Handle link(::CreateFileW(probe.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
        BY_HANDLE_FILE_INFORMATION information{};
        // If the open had followed the link, the attributes would be those of the target, a plain
        // directory without the reparse bit.
        const bool asItself = link.IsOpen() &&
                              ::GetFileInformationByHandle(link.Get(), &information) &&
                              (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
        // Closed before the probe is removed, because a directory with an open handle does not
        // vanish at once.
        link.Close();
        // The probe lies in the test's own folder, which goes with the test either way.
        ::RemoveDirectoryW(probe.c_str());
        return asItself;
    };
    if (opensLinksAsThemselves()) {
        EXPECT_FALSE(std::filesystem::exists(abandoned)) << "a link inside kept the run folder";
    }
    // A link may stay where the platform cannot remove it as itself; nothing else may.
    auto isLink = [](const std::filesystem::path& path) {
        // Reports the attributes of the link itself, not of what it points at.
        DWORD attributes = ::GetFileAttributesW(path.c_str());
        // The error value has all bits set, the reparse bit among them, so it must be ruled out
        // first or a missing path would count as a link.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    for (const std::wstring& name : ListFolder(temp.Path())) {
        // The victim and the outer link may remain. Any other entry must be the abandoned folder,
        // and then it may hold nothing but links; if the sweep removed it, the inner loop is not
        // reached.
        if (name != L"precious" && name != std::filesystem::path(outerLink).filename()) {
            EXPECT_EQ(name, abandoned.filename());
            for (const std::wstring& inside : ListFolder(abandoned)) {
                EXPECT_TRUE(isLink(abandoned / inside)) << "left in the run folder: " << inside;
            }
        }
    }
}

}  // namespace

namespace {

TEST(RunFolder, ASweepDeletesOnlyAnUnfinishedResultThatARecordNames) {
    TempFolder temp(L"kvx records");
    TempFolder user(L"kvx user");
    const std::wstring collection = user / L"coll.kvx";
    const std::wstring unfinished = user / L"coll_fixing-0a1b2c3d.tmp";
    WriteFileBytes(collection, "the user's collection");
    WriteFileBytes(unfinished, "an unfinished result");
    const std::wstring base = WithBackslash(temp);
    int next = 0;
    // Two abandoned folders, one naming the finished collection and one the unfinished result. The
    // sweep must judge the recorded name and not obey the record blindly.
    for (const std::wstring& named : {collection, unfinished}) {
        // 31 letters and one digit make the 32 of a run folder's name, ending in 0 for the first
        // folder and 1 for the second.
        const std::filesystem::path folder =
            base + L"KvxRepair-" + std::wstring(31, L'e') + std::to_wstring(next++);
        std::filesystem::create_directory(folder);
        // Writes the record by hand: the raw UTF-16 bytes of the path, two per character, with no
        // terminator or byte order mark.
        WriteFileBytes(folder / L"outside.txt",
                       std::string(reinterpret_cast<const char*>(named.data()),
                                   named.size() * sizeof(wchar_t)));
    }

    RunFolder::RemoveAbandoned(base);

    EXPECT_EQ(ReadFileBytes(collection), "the user's collection");
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    // Both folders go, including the one whose record was not followed.
    EXPECT_TRUE(ListFolder(temp.Path()).empty());
}

}  // namespace
