// What a repair must never do, whatever the user's files look like: report an old result as a
// new one, destroy an earlier result on its way to a failure, run a program it did not write,
// or leave anything of itself behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>

#include "repair/RepairCollectionFile.h"
#include "repair/shell/BinRes.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"

using testing_support::CreateCollection;
using testing_support::Database;
using testing_support::ListFolder;
using testing_support::ReadFileBytes;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::WriteFileBytes;

namespace {

const std::string kEarlierResult = "an earlier repair the user kept";

// Opens a file the way another program would hold it: with the given sharing, until the end of
// the scope.
class HeldFile {
public:
    HeldFile(const std::wstring& path, DWORD share)
        : handle_(::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << "the file could not be held";
    }
    ~HeldFile() { ::CloseHandle(handle_); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    HANDLE handle_;
};

class RepairSafety : public ::testing::Test {
protected:
    RepairSafety() : tempDirectory_(tempFolder_.Path().wstring() + L"\\") {}

    std::wstring UserPath(const std::wstring& name) const { return userFolder_ / name; }

    // Runs a repair and returns its one box as "caption|text".
    std::wstring Repair(const std::wstring& input) {
        RecordingOwner owner(input);
        RepairCollectionFile(owner);
        EXPECT_EQ(owner.boxes.size(), 1u);
        return owner.boxes.empty() ? L"" : owner.boxes[0].caption + L"|" + owner.boxes[0].text;
    }

    static std::wstring ErrorBox(const std::wstring& input, const std::wstring& reason) {
        return L"Error|The collection file could not be reconstructed from:\r\n" + input +
               L"\r\n\r\n" + reason;
    }

    static std::wstring ResultBox(const std::wstring& fixed, int records) {
        return L"Result|The collection file has been reconstructed, and saved as:\r\n" + fixed +
               L"\r\n\r\nRecovered: " + std::to_wstring(records) +
               L" records, 2 categories, 3 attachments.";
    }

    TempFolder userFolder_{L"kvx user"};
    TempFolder tempFolder_{L"kvx temp"};
    ScopedTempDirectory tempDirectory_;
};

TEST_F(RepairSafety, AnEarlierResultIsReplacedOrKeptWholeButNeverReportedAsNew) {
    // How another program might be holding the earlier repaired file, or what stands in its
    // place. A result that cannot be replaced gives a clear error, and its bytes stay.
    enum class Expect { FreshResult, ReadOnly, InUse, Folder, FreshResultOrInUse };
    struct Case {
        const char* name;
        std::function<void(const std::wstring& fixed)> arrange;
        DWORD holdSharing;  // 0xFFFFFFFF: not held
        Expect expect;
    };
    const DWORD kNotHeld = 0xFFFFFFFF;
    auto earlierFile = [](const std::wstring& fixed) { WriteFileBytes(fixed, kEarlierResult); };
    const Case cases[] = {
        {"absent", [](const std::wstring&) {}, kNotHeld, Expect::FreshResult},
        {"plain earlier result", earlierFile, kNotHeld, Expect::FreshResult},
        {"read-only",
         [&](const std::wstring& fixed) {
             earlierFile(fixed);
             ASSERT_TRUE(::SetFileAttributesW(fixed.c_str(), FILE_ATTRIBUTE_READONLY));
         },
         kNotHeld, Expect::ReadOnly},
        {"held with read and write sharing", earlierFile, FILE_SHARE_READ | FILE_SHARE_WRITE,
         Expect::InUse},
        {"held without sharing", earlierFile, 0, Expect::InUse},
        // Windows lets a file held with delete sharing be replaced; not every layer does.
        {"held with all sharing", earlierFile,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, Expect::FreshResultOrInUse},
        {"a folder",
         [](const std::wstring& fixed) { std::filesystem::create_directory(fixed); }, kNotHeld,
         Expect::Folder},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::filesystem::path user = userFolder_.Path() / testCase.name;
        std::filesystem::create_directory(user);
        std::wstring input = (user / L"coll.kvx").wstring();
        std::wstring fixed = (user / L"coll_fixed.kvx").wstring();
        CreateCollection(input, 12, 2, 3);
        testCase.arrange(fixed);
        std::wstring box;
        {
            std::unique_ptr<HeldFile> held;
            if (testCase.holdSharing != kNotHeld) {
                held = std::make_unique<HeldFile>(fixed, testCase.holdSharing);
            }
            box = Repair(input);
        }
        std::wstring inUse = ErrorBox(input, L"The earlier repaired file " + fixed +
                                                 L" is in use by another program.");
        switch (testCase.expect) {
            case Expect::FreshResult:
                EXPECT_EQ(box, ResultBox(fixed, 12));
                EXPECT_EQ(Database(fixed).Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 12);
                break;
            case Expect::ReadOnly:
                EXPECT_EQ(box, ErrorBox(input, L"The earlier repaired file " + fixed +
                                                   L" is read-only."));
                break;
            case Expect::InUse:
                EXPECT_EQ(box, inUse);
                break;
            case Expect::Folder:
                EXPECT_EQ(box, ErrorBox(input, L"A folder named " + fixed +
                                                   L" stands where the repaired file would go."));
                EXPECT_TRUE(std::filesystem::is_directory(fixed));
                break;
            case Expect::FreshResultOrInUse:
                EXPECT_TRUE(box == ResultBox(fixed, 12) || box == inUse) << box;
                break;
        }
        bool failed = box.rfind(L"Error|", 0) == 0;
        if (failed && !std::filesystem::is_directory(fixed)) {
            EXPECT_EQ(ReadFileBytes(fixed), kEarlierResult) << "a failure keeps the earlier bytes";
        }
        EXPECT_EQ(ListFolder(user), (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}))
            << "no unfinished result stays behind";
        EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
        ::SetFileAttributesW(fixed.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
        std::filesystem::remove_all(user);
    }
}

TEST_F(RepairSafety, AFailedRepairKeepsTheEarlierResult) {
    struct Case {
        const char* name;
        bool removeInput;
        DWORD holdInputSharing;  // 0xFFFFFFFF: not held
        std::wstring reason;
    };
    const Case cases[] = {
        {"input missing", true, 0xFFFFFFFF, L"The collection file does not exist."},
        // The catalogue application itself holds its collection so.
        {"input held without sharing", false, 0,
         L"The collection file is in use by another program; close it there and try again."},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::wstring input = UserPath(L"coll.kvx");
        std::wstring fixed = UserPath(L"coll_fixed.kvx");
        CreateCollection(input, 12, 2, 3);
        WriteFileBytes(fixed, kEarlierResult);
        if (testCase.removeInput) {
            std::filesystem::remove(input);
        }
        std::wstring box;
        {
            std::unique_ptr<HeldFile> held;
            if (testCase.holdInputSharing != 0xFFFFFFFF) {
                held = std::make_unique<HeldFile>(input, testCase.holdInputSharing);
            }
            box = Repair(input);
        }
        EXPECT_EQ(box, ErrorBox(input, testCase.reason));
        EXPECT_EQ(ReadFileBytes(fixed), kEarlierResult);
        EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
        std::filesystem::remove(input);
        std::filesystem::remove(fixed);
    }
}

TEST_F(RepairSafety, AJournalThatCannotBeCopiedStopsTheRepair) {
    // A copy without its -journal or -wal would rebuild half-written pages as if they were the
    // collection. A -shm is only the -wal's index, which SQLite rebuilds.
    for (const wchar_t* suffix : {L"-journal", L"-wal", L"-shm"}) {
        SCOPED_TRACE(::testing::PrintToString(suffix));
        std::wstring input = UserPath(L"coll.kvx");
        std::wstring companion = input + suffix;
        CreateCollection(input, 12, 2, 3);
        WriteFileBytes(companion, std::string(512, '\0'));
        std::wstring box;
        {
            HeldFile held(companion, 0);
            box = Repair(input);
        }
        if (std::wstring(suffix) == L"-shm") {
            EXPECT_EQ(box, ResultBox(UserPath(L"coll_fixed.kvx"), 12));
        } else {
            EXPECT_EQ(box, ErrorBox(input, L"Its journal file " + companion +
                                               L" could not be read, and without it the copy "
                                               L"would not be the whole collection; close "
                                               L"Korvanel and try again."));
            EXPECT_FALSE(std::filesystem::exists(UserPath(L"coll_fixed.kvx")));
        }
        EXPECT_EQ(ReadFileBytes(companion), std::string(512, '\0'));
        EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
        for (const std::wstring& name : ListFolder(userFolder_.Path())) {
            std::filesystem::remove(userFolder_.Path() / name);
        }
    }
}

TEST_F(RepairSafety, AProgramPlantedInTheTemporaryDirectoryIsNeverRun) {
    // Whatever lies in the temporary directory under the shell's name, read-only so that it
    // cannot be overwritten, it is not what the repair runs.
    std::filesystem::path planted = tempFolder_.Path() / L"sqlite3.exe";
    std::filesystem::copy_file(std::filesystem::path(BinRes::ProgramDirectory()) / L"tool_probe.exe",
                               planted);
    std::string plantedBytes = ReadFileBytes(planted);
    ASSERT_TRUE(::SetFileAttributesW(planted.c_str(), FILE_ATTRIBUTE_READONLY));

    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 12, 2, 3);
    EXPECT_EQ(Repair(input), ResultBox(UserPath(L"coll_fixed.kvx"), 12));
    EXPECT_FALSE(std::filesystem::exists(tempFolder_.Path() / L"planted-ran.txt"));
    EXPECT_EQ(ReadFileBytes(planted), plantedBytes);
    EXPECT_EQ(ListFolder(tempFolder_.Path()), std::vector<std::wstring>{L"sqlite3.exe"});
    ::SetFileAttributesW(planted.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
}

TEST_F(RepairSafety, ATemporaryFolderThatCannotBeUsedRunsNothing) {
    // The platform names it, but it is not there: no run folder, no tool, no shell.
    std::wstring input = UserPath(L"coll.kvx");
    CreateCollection(input, 12, 2, 3);
    WriteFileBytes(UserPath(L"coll_fixed.kvx"), kEarlierResult);
    std::wstring box;
    {
        ScopedTempDirectory missing(tempFolder_.Path().wstring() + L"\\not there\\");
        box = Repair(input);
    }
    EXPECT_EQ(box, ErrorBox(input, L"The repair could not start: no private working folder could "
                                   L"be made in the temporary folder."));
    EXPECT_EQ(ReadFileBytes(UserPath(L"coll_fixed.kvx")), kEarlierResult);
    EXPECT_EQ(ListFolder(userFolder_.Path()),
              (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(ListFolder(tempFolder_.Path()).empty());
}

}  // namespace
