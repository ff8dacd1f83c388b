// A full disk at each place a repair writes: the temporary folder, and the collection's folder
// while the rows go in and while the indexes are made. Each must end in the error box with the
// earlier result unchanged and nothing of the repair left behind.
//
// The tests need an empty folder on a small drive of its own, named by KVX_SMALL_DRIVE;
// run-disk-full-tests.sh mounts one.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <memory>

#include "repair/RepairCollectionFile.h"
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

std::filesystem::path SmallDrive() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = ::GetEnvironmentVariableW(L"KVX_SMALL_DRIVE", buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(buffer) : std::filesystem::path();
}

unsigned long long FreeBytes(const std::filesystem::path& folder) {
    ULARGE_INTEGER available{};
    EXPECT_TRUE(::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr));
    return available.QuadPart;
}

// Takes up space on the small drive until only `left` bytes are free. The bytes are written,
// not just reserved, so that the space is really gone.
void FillUntilFree(const std::filesystem::path& folder, unsigned long long left) {
    std::filesystem::path filler = folder / L"filler.bin";
    HANDLE file = ::CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string block(64 * 1024, 'f');
    while (FreeBytes(folder) > left) {
        unsigned long long excess = FreeBytes(folder) - left;
        DWORD size = static_cast<DWORD>(std::min<unsigned long long>(block.size(), excess));
        DWORD written = 0;
        if (!::WriteFile(file, block.data(), size, &written, nullptr) || written == 0) {
            break;
        }
    }
    ::CloseHandle(file);
}

class DiskFull : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = SmallDrive();
        if (drive_.empty()) {
            GTEST_SKIP() << "needs KVX_SMALL_DRIVE: run tests/faults/run-disk-full-tests.sh";
        }
        ASSERT_TRUE(ListFolder(drive_).empty()) << "the small drive must start empty";
    }
    void TearDown() override {
        if (!drive_.empty()) {
            for (const std::wstring& name : ListFolder(drive_)) {
                std::filesystem::remove_all(drive_ / name);
            }
        }
    }

    static std::wstring Repair(const std::wstring& input) {
        RecordingOwner owner(input);
        RepairCollectionFile(owner);
        EXPECT_EQ(owner.boxes.size(), 1u);
        return owner.boxes.empty() ? L"" : owner.boxes[0].caption + L"|" + owner.boxes[0].text;
    }

    static std::wstring ErrorBox(const std::wstring& input, const std::wstring& reason) {
        return L"Error|The collection file could not be reconstructed from:\r\n" + input +
               L"\r\n\r\n" + reason;
    }

    std::filesystem::path drive_;
};

TEST_F(DiskFull, InTheTemporaryFolder) {
    // Room for the tool, not for the copy of the collection.
    TempFolder user(L"kvx user");
    std::wstring input = user / L"coll.kvx";
    std::wstring fixed = user / L"coll_fixed.kvx";
    CreateCollection(input, 40000, 10, 100);
    WriteFileBytes(fixed, kEarlierResult);
    std::filesystem::path temp = drive_ / L"temp";
    std::filesystem::create_directory(temp);
    FillUntilFree(drive_, 3 * 1024 * 1024);
    ASSERT_GT(std::filesystem::file_size(input), 5u * 1024 * 1024);

    std::wstring box;
    {
        ScopedTempDirectory tempDirectory(temp.wstring() + L"\\");
        box = Repair(input);
    }
    EXPECT_EQ(box, ErrorBox(input, L"There is not enough free disk space in the temporary folder."));
    EXPECT_EQ(ReadFileBytes(fixed), kEarlierResult);
    EXPECT_EQ(ListFolder(user.Path()), (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx"}));
    EXPECT_TRUE(ListFolder(temp).empty());
}

class DiskFullBesideTheCollection : public DiskFull {
protected:
    // A collection whose catalogue indexes are large next to its rows, and the free space its
    // complete result needs and its rows alone need, measured once on an unlimited drive.
    static void SetUpTestSuite() {
        if (SmallDrive().empty()) {
            return;
        }
        roomy_ = std::make_unique<TempFolder>(L"kvx roomy");
        TempFolder roomyTemp(L"kvx roomy temp");
        std::wstring input = *roomy_ / L"coll.kvx";
        CreateCollection(input, 40000, 10, 10);
        {
            ScopedTempDirectory tempDirectory(roomyTemp.Path().wstring() + L"\\");
            ASSERT_EQ(Repair(input).rfind(L"Result|", 0), 0u);
        }
        std::wstring fixed = *roomy_ / L"coll_fixed.kvx";
        withIndexes_ = std::filesystem::file_size(fixed);
        Database(fixed).Exec(
            "DROP INDEX RECORDSINDEX1; DROP INDEX RECORDSINDEX2; DROP INDEX CATEGORYINDEX1;"
            "DROP INDEX ATTACHMENTINDEX1; DROP INDEX ATTACHMENTINDEX2; VACUUM;");
        rowsOnly_ = std::filesystem::file_size(fixed);
    }
    static void TearDownTestSuite() { roomy_.reset(); }

    // The collection on the small drive with an earlier result beside it.
    void Place() {
        ASSERT_TRUE(roomy_);
        ASSERT_GT(withIndexes_, rowsOnly_ + 2 * 1024 * 1024) << "the indexes must take room";
        input_ = (drive_ / L"coll.kvx").wstring();
        fixed_ = (drive_ / L"coll_fixed.kvx").wstring();
        std::filesystem::copy_file(*roomy_ / L"coll.kvx", input_);
        WriteFileBytes(fixed_, kEarlierResult);
    }

    void ExpectNothingChanged(const std::wstring& box) {
        EXPECT_EQ(box, ErrorBox(input_, L"The rebuild stopped with an error: database or disk is "
                                        L"full."));
        EXPECT_EQ(ReadFileBytes(fixed_), kEarlierResult);
        EXPECT_EQ(ListFolder(drive_),
                  (std::vector<std::wstring>{L"coll.kvx", L"coll_fixed.kvx", L"filler.bin"}))
            << "no unfinished result stays behind";
        EXPECT_TRUE(ListFolder(temp_.Path()).empty());
    }

    static inline std::unique_ptr<TempFolder> roomy_;
    static inline unsigned long long withIndexes_ = 0;
    static inline unsigned long long rowsOnly_ = 0;
    std::wstring input_;
    std::wstring fixed_;
    TempFolder temp_{L"kvx temp"};
};

TEST_F(DiskFullBesideTheCollection, WhileTheRowsGoIn) {
    Place();
    FillUntilFree(drive_, rowsOnly_ / 2);
    ScopedTempDirectory tempDirectory(temp_.Path().wstring() + L"\\");
    ExpectNothingChanged(Repair(input_));
}

TEST_F(DiskFullBesideTheCollection, WhileTheIndexesAreMade) {
    Place();
    FillUntilFree(drive_, rowsOnly_ + (withIndexes_ - rowsOnly_) / 2);
    ScopedTempDirectory tempDirectory(temp_.Path().wstring() + L"\\");
    ExpectNothingChanged(Repair(input_));
}

}  // namespace
