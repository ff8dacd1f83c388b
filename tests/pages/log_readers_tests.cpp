// The -wal and journal readers, held against logs written byte by byte as SQLite writes them:
// which frames and images count, and how old each is. A frame or image that counts where SQLite
// would not read it, or as newer than it is, brings an older value back as current.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "repair/pages/JournalPages.h"
#include "repair/pages/WalBelonging.h"
#include "repair/pages/WalFrames.h"
#include "support/Database.h"
#include "support/PageEdit.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

constexpr std::uint32_t kWalMagic = 0x377F0682;

struct Frame {
    Frame(std::uint32_t page, bool commit, std::string image = {})
        : page(page), commit(commit), image(std::move(image)) {}

    std::uint32_t page = 0;
    bool commit = false;
    std::string image;  // none: a page image made up to tell frames apart
};

// A page image that tells frames apart.
std::string Image(std::size_t pageSize, std::uint32_t page, char fill) {
    std::string image(pageSize, fill);
    SetBig32At(image, 0, page);
    return image;
}

// One generation of a log as SQLite writes it: the header with its salts, then the frames, each
// checksum running on from the one before. Returns the header and the frames apart.
struct Generation {
    std::string header;
    std::vector<std::string> frames;
};

Generation WriteGeneration(std::uint32_t pageSize, std::uint32_t salt, const std::vector<Frame>& frames,
                           char fill) {
    Generation generation;
    generation.header.assign(32, '\0');
    SetBig32At(generation.header, 0, kWalMagic);
    SetBig32At(generation.header, 4, 3007000);
    SetBig32At(generation.header, 8, pageSize);
    SetBig32At(generation.header, 16, salt);
    SetBig32At(generation.header, 20, 0x5A17);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    WalChecksum(reinterpret_cast<const unsigned char*>(generation.header.data()), 24, false, first,
                second);
    SetBig32At(generation.header, 24, first);
    SetBig32At(generation.header, 28, second);
    for (const Frame& frame : frames) {
        std::string bytes(24, '\0');
        SetBig32At(bytes, 0, frame.page);
        SetBig32At(bytes, 4, frame.commit ? 10 : 0);
        SetBig32At(bytes, 8, salt);
        SetBig32At(bytes, 12, 0x5A17);
        bytes += frame.image.empty() ? Image(pageSize, frame.page, fill) : frame.image;
        const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
        WalChecksum(at, 8, false, first, second);
        WalChecksum(at + 24, pageSize, false, first, second);
        SetBig32At(bytes, 16, first);
        SetBig32At(bytes, 20, second);
        generation.frames.push_back(bytes);
    }
    return generation;
}

// The log as a restart leaves it: the current generation's header and frames over the start of
// an earlier one.
std::string Log(const Generation& current, const Generation& earlier = {}) {
    std::string log = current.header;
    for (std::size_t i = 0; i < std::max(current.frames.size(), earlier.frames.size()); ++i) {
        log += i < current.frames.size() ? current.frames[i] : earlier.frames[i];
    }
    return log;
}

struct SeenFrame {
    std::uint32_t page;
    char fill;
    bool current;
};

std::vector<SeenFrame> Read(const std::filesystem::path& wal, std::size_t pageSize) {
    const WalContents contents = ReadWalFrames(wal.wstring());
    std::vector<SeenFrame> seen;
    if (!contents.valid) {
        return seen;
    }
    const std::string bytes = ReadFileBytes(wal);
    long long lastAge = -1;
    for (const WalFrame& frame : contents.frames) {
        EXPECT_GT(frame.age, lastAge) << "newest first";
        lastAge = frame.age;
        EXPECT_EQ(Big32At(bytes, static_cast<std::size_t>(frame.offset)), frame.page);
        seen.push_back({frame.page, bytes[static_cast<std::size_t>(frame.offset) + pageSize - 1],
                        frame.current});
    }
    return seen;
}

bool operator==(const SeenFrame& a, const SeenFrame& b) {
    return a.page == b.page && a.fill == b.fill && a.current == b.current;
}

void PrintTo(const SeenFrame& frame, std::ostream* out) {
    *out << "page " << frame.page << " '" << frame.fill << "'" << (frame.current ? " current" : " older");
}

TEST(WalFrames, OnlyCommittedFramesCountAndEachGenerationIsOlderThanTheNext) {
    constexpr std::uint32_t kPage = 4096;
    struct Case {
        const char* name;
        std::uint32_t pageSize;
        std::vector<Frame> current;
        std::vector<Frame> earlier;  // a generation before it, with the salt one lower
        std::vector<SeenFrame> expected;
    };
    const Case cases[] = {
        {"frames after the last commit are a transaction cut short", kPage,
         {{2, false}, {1, true}, {3, false}, {1, false}},
         {},
         {{1, 'c', true}, {2, 'c', true}}},
        {"an earlier generation's transaction of several pages, behind a shorter current one", kPage,
         {{5, true}},
         {{2, false}, {3, false}, {4, false}, {1, true}, {6, false}},
         // Its first frame behind the current ones is overwritten in part: nothing vouches for
         // the one after it but its own sums, which need the one before. The frame after the
         // last commit was never committed.
         {{5, 'c', true}, {1, 'e', false}, {4, 'e', false}}},
        {"the largest page size", 65536,
         {{1, false}, {2, true}},
         {},
         {{2, 'c', true}, {1, 'c', true}}},
    };
    TempFolder folder(L"kvx log readers");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path wal = folder.Path() / L"c.kvx-wal";
        const Generation current = WriteGeneration(test.pageSize, 8, test.current, 'c');
        const Generation earlier = WriteGeneration(test.pageSize, 7, test.earlier, 'e');
        WriteFileBytes(wal, Log(current, earlier));
        EXPECT_EQ(Read(wal, test.pageSize), test.expected);
    }
}

TEST(WalFrames, ALogWhoseHeaderOrFramesDoNotVerifyGivesNothingSQLiteWouldNotRead) {
    constexpr std::uint32_t kPage = 4096;
    TempFolder folder(L"kvx log readers");
    const std::filesystem::path wal = folder.Path() / L"c.kvx-wal";
    const Generation generation = WriteGeneration(kPage, 8, {{1, true}, {2, true}, {3, true}}, 'c');

    std::string log = Log(generation);
    log[13] ^= 1;  // the header's checkpoint sequence, under its checksum
    WriteFileBytes(wal, log);
    EXPECT_FALSE(ReadWalFrames(wal.wstring()).valid);

    log = Log(generation);
    log[32 + 24 + 4096 + 24 + 100] ^= 1;  // a byte of the second frame's image
    WriteFileBytes(wal, log);
    const WalContents contents = ReadWalFrames(wal.wstring());
    ASSERT_TRUE(contents.valid);
    ASSERT_EQ(contents.frames.size(), 1u) << "SQLite stops at the first frame that does not verify";
    EXPECT_EQ(contents.frames[0].page, 1u);
}

// A rollback journal as SQLite writes it before a commit: its header with the nonce, padded to
// the sector, then page records whose checksums stand for that nonce.
std::string JournalRecord(std::size_t pageSize, std::uint32_t page, std::uint32_t nonce, char fill) {
    std::string record(4, '\0');
    SetBig32At(record, 0, page);
    const std::string image = Image(pageSize, page, fill);
    std::uint32_t checksum = nonce;
    for (long long i = static_cast<long long>(pageSize) - 200; i > 0; i -= 200) {
        checksum += static_cast<unsigned char>(image[static_cast<std::size_t>(i)]);
    }
    record += image;
    std::string sum(4, '\0');
    SetBig32At(sum, 0, checksum);
    return record + sum;
}

std::string JournalHeader(std::size_t pageSize, std::uint32_t nonce, std::uint32_t sector) {
    std::string header(sector, '\0');
    const unsigned char magic[] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
    header.replace(0, 8, reinterpret_cast<const char*>(magic), 8);
    SetBig32At(header, 8, 0xFFFFFFFF);
    SetBig32At(header, 12, nonce);
    SetBig32At(header, 16, 20);
    SetBig32At(header, 20, sector);
    SetBig32At(header, 24, static_cast<std::uint32_t>(pageSize));
    return header;
}

std::vector<std::pair<std::uint32_t, long long>> PagesAndAges(const std::filesystem::path& journal,
                                                              std::size_t pageSize) {
    std::vector<std::pair<std::uint32_t, long long>> pages;
    for (const JournalPage& page : ReadJournalPages(journal.wstring(), pageSize)) {
        pages.emplace_back(page.page, page.age);
    }
    return pages;
}

TEST(JournalPages, ImagesCountWhereTheirChecksumsStandForOneNonce) {
    constexpr std::size_t kPage = 4096;
    using Pages = std::vector<std::pair<std::uint32_t, long long>>;
    struct Case {
        const char* name;
        std::string journal;
        Pages expected;
    };
    const std::string zeroedHeader(512, '\0');
    const Case cases[] = {
        {"a hot journal with its header: its nonce, and nothing after the first record of another",
         JournalHeader(kPage, 77, 512) + JournalRecord(kPage, 1, 77, 'a') +
             JournalRecord(kPage, 4, 77, 'a') + JournalRecord(kPage, 6, 91, 'b') +
             JournalRecord(kPage, 7, 77, 'a'),
         {{1, 0}, {4, 0}}},
        {"the header's page size is another's", JournalHeader(8192, 77, 512) +
                                                    JournalRecord(kPage, 1, 77, 'a'),
         {}},
        {"a persistent journal's zeroed header: runs of a shared nonce, newest first",
         zeroedHeader + JournalRecord(kPage, 1, 5, 'a') + JournalRecord(kPage, 3, 5, 'a') +
             JournalRecord(kPage, 1, 9, 'b') + JournalRecord(kPage, 2, 9, 'b'),
         {{1, 0}, {3, 0}, {1, 1}, {2, 1}}},
        {"a lone record under a zeroed header: nothing vouches for its nonce",
         zeroedHeader + JournalRecord(kPage, 1, 5, 'a'), {}},
        {"a lone record between two runs is left out", zeroedHeader + JournalRecord(kPage, 1, 5, 'a') +
                                                          JournalRecord(kPage, 2, 5, 'a') +
                                                          JournalRecord(kPage, 9, 6, 'x') +
                                                          JournalRecord(kPage, 1, 7, 'b') +
                                                          JournalRecord(kPage, 3, 7, 'b'),
         {{1, 0}, {2, 0}, {1, 1}, {3, 1}}},
    };
    TempFolder folder(L"kvx log readers");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path journal = folder.Path() / L"c.kvx-journal";
        WriteFileBytes(journal, test.journal);
        EXPECT_EQ(PagesAndAges(journal, kPage), test.expected);
    }
}

// A log beside a file, judged by its pages: page 1 decides where the log has it; otherwise the
// kinds of the pages it changes put it in doubt only where most of them changed kind.
TEST(WalBelonging, PageOneDecidesAndOtherwiseOnlyMostPagesChangingKindRaiseADoubt) {
    constexpr std::uint32_t kPage = 4096;
    TempFolder folder(L"kvx log readers");
    const std::filesystem::path file = folder.Path() / L"c.kvx";
    const std::filesystem::path other = folder.Path() / L"other.kvx";
    Database(file).Exec("PRAGMA page_size = 4096; CREATE TABLE T (a); CREATE INDEX I ON T (a);"
                        "CREATE TABLE U (b); CREATE INDEX J ON U (b);"
                        "INSERT INTO T VALUES (1); INSERT INTO U VALUES (2);");
    Database(other).Exec("PRAGMA page_size = 4096; CREATE TABLE SOMETHING_ELSE (x);");
    const std::string bytes = ReadFileBytes(file);
    auto page = [&](std::uint32_t number) { return bytes.substr((number - 1) * kPage, kPage); };
    ASSERT_EQ(Database(file).Column("SELECT rootpage FROM sqlite_schema ORDER BY rootpage"),
              (std::vector<std::string>{"2", "3", "4", "5"}));
    // Pages 2 and 4 are tables, 3 and 5 indexes: each pair swapped changes two kinds.
    const std::vector<Frame> twoSwapped = {{2, false, page(3)}, {3, true, page(2)}};
    std::vector<Frame> halfSwapped = twoSwapped;
    halfSwapped.back().commit = false;
    halfSwapped.push_back({4, false, page(4)});
    halfSwapped.push_back({5, true, page(5)});
    std::vector<Frame> ownPageOne = twoSwapped;
    ownPageOne.insert(ownPageOne.begin(), {1, false, page(1)});
    std::vector<Frame> otherPageOne = {{1, true, ReadFileBytes(other).substr(0, kPage)}};

    struct Case {
        const char* name;
        std::uint32_t logPageSize;
        std::vector<Frame> frames;
        bool headerDamaged;
        WalVerdict expected;
    };
    const Case cases[] = {
        {"most compared pages changed kind", kPage, twoSwapped, false, WalVerdict::InDoubt},
        {"exactly half of them changed kind", kPage, halfSwapped, false, WalVerdict::Belongs},
        {"the log's page 1 is the file's own", kPage, ownPageOne, false, WalVerdict::Belongs},
        {"the log's page 1 defines another schema", kPage, otherPageOne, false, WalVerdict::Foreign},
        {"another page size than the file's header", 8192, {{2, true}}, false, WalVerdict::InDoubt},
        {"the file's header is damaged: nothing to compare with", kPage, twoSwapped, true,
         WalVerdict::Belongs},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::string main = bytes;
        if (test.headerDamaged) {
            std::fill(main.begin(), main.begin() + 100, '\0');
        }
        WriteFileBytes(file, main);
        WriteFileBytes(file.string() + "-wal",
                       Log(WriteGeneration(test.logPageSize, 8, test.frames, 'c')));
        EXPECT_EQ(JudgeWalByItsPages(file.wstring()), test.expected);
    }
}

}  // namespace
