// The page and record format read without SQLite. What SQLite writes must read back whole and
// in SQLite's own order; what damage writes must never be read past its page, nor taken for
// a whole record.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/FreedPageScan.h"
#include "repair/pages/PageFile.h"
#include "repair/pages/PageOwnership.h"
#include "repair/pages/ProvenEntries.h"
#include "repair/pages/RecordFormat.h"
#include "repair/shell/ShellQuery.h"
#include "support/Database.h"
#include "support/TempFolder.h"

using namespace testing_support;

namespace {

// Values of every type and the text that collations tell apart: case, trailing spaces,
// characters beyond ASCII and beyond the BMP, a zero byte inside.
std::string RandomLiteral(std::mt19937& random) {
    // The literals are broken after \x84 and \xA4 because a hex escape swallows every hex digit
    // that follows it, and "bc" would become part of the escape. The text with a zero byte is
    // built by a CAST, so that no zero byte stands in the SQL itself.
    static const char* const kTexts[] = {
        "'abc'", "'ABC'", "'abc '", "'abc  '", "'Abc'", "''", "'a'", "'Z'", "'z'",
        "'\xC3\x84""bc'", "'\xC3\xA4""bc'", "'\xF0\x9F\x98\x80'", "'\xE2\x82\xAC 5'",
        "CAST(X'610062' AS TEXT)", "' '", "'10'", "'9'"};
    // Two of the six outcomes give text, so about a third of the values go through a collation
    // where the column has one.
    switch (random() % 6) {
        case 0:
            return "NULL";
        case 1:
            // The generator's 32 bits less 2^31 give -2147483648 to 2147483647. Nine zeros added
            // to a quarter of them multiply by 10^9, which reaches about 2.1e18 and still fits a
            // 64-bit integer, so SQLite does not turn the literal into a real.
            return std::to_string(static_cast<long long>(random()) - 2147483648LL) +
                   (random() % 4 == 0 ? "000000000" : "");
        case 2: {
            const double values[] = {3.0, -0.5, 1e300, -1e-300, 2.5, 9007199254740993.0, 0.1};
            char text[40];
            // Seventeen significant digits bring the same double back when SQLite parses the text.
            // 3.0 prints as "3", which SQL reads as an integer, so integers and reals of nearby
            // values meet in one column.
            std::snprintf(text, sizeof text, "%.17g", values[random() % 7]);
            return text;
        }
        case 3:
        case 4:
            return kTexts[random() % (sizeof kTexts / sizeof kTexts[0])];
        default: {
            std::string blob = "X'";
            // The length is 0 to 5 bytes, so the empty blob X'' occurs too. Two digits are added
            // per byte because SQL refuses a blob literal with an odd number of them.
            for (unsigned i = 0, length = random() % 6; i < length; ++i) {
                blob += "0123456789ABCDEF"[random() % 16];
                blob += "0123456789ABCDEF"[random() % 16];
            }
            return blob + "'";
        }
    }
}

// Reads the index I of a file with the production walk, which checks every page's order.
TreeReading ReadIndexI(const std::filesystem::path& file, long long& entries) {
    const long long table =
        Database(file).Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'V'");
    const long long index =
        Database(file).Scalar("SELECT rootpage FROM sqlite_schema WHERE name = 'I'");
    std::optional<PageFile> pages = PageFile::Open(file.wstring());
    EXPECT_TRUE(pages.has_value());
    // The walk needs to know which tree owns each page. The schema's root is page 1, and the flag
    // is true for the index alone. The index stands third here, which is the 2 given as its tree
    // number below: reordering this list means changing that number.
    std::optional<PageOwnership> ownership =
        PageOwnership::Build(*pages, {{1, false}, {table, false}, {index, true}});
    EXPECT_TRUE(ownership.has_value());
    IndexTree tree;
    tree.tree = 2;
    tree.root = index;
    // One entry per column of I, in its order, and a last one for the rowid that ends each index
    // entry. They must follow the CREATE statements in both tests below: A and D have no declared
    // type, so Blob affinity, and B and D are descending. A wrong flag here would make a sound
    // index read as out of order.
    tree.fields = {{Collation::Binary, false, Affinity::Blob, false},
                   {Collation::NoCase, true, Affinity::Text, false},
                   {Collation::Rtrim, false, Affinity::Text, false},
                   {Collation::Binary, true, Affinity::Blob, false},
                   {Collation::Binary, false, Affinity::Integer, false}};
    entries = 0;
    return ReadProvenEntries(*pages, *ownership, tree,
                             [&entries](std::vector<RecordField>&) { ++entries; });
}

// SQLite sorts the rows as it builds the index, and the walk then compares the entries by our own
// rules. A single pair on which the two disagree makes a page read as out of order, so the test
// needs no expected order of its own.
TEST(RecordOrder, IsSqlitesOwnForEveryCollationDirectionAndEncoding) {
    for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        TempFolder folder;
        const std::filesystem::path file = folder.Path() / L"order.kvx";
        // Seeded anew for each encoding, so that each encoding gets the same rows and a failure
        // comes back on the next run.
        std::mt19937 random(42);
        std::string rows;
        for (int i = 0; i < 3000; ++i) {
            rows += std::string(i == 0 ? "" : ", ") + "(" + RandomLiteral(random) + ", " +
                    RandomLiteral(random) + ", " + RandomLiteral(random) + ", " +
                    RandomLiteral(random) + ")";
        }
        // The encoding has to be set before the first table, since SQLite fixes it when the
        // database is created. A and D keep the type of each value, while B and C turn numbers
        // into text, so the index orders mixed types as well as collated text.
        Database(file).Exec(std::string("PRAGMA encoding = '") + encoding + "';"
                            "CREATE TABLE V (A, B TEXT COLLATE NOCASE, C TEXT COLLATE RTRIM, D);"
                            "CREATE INDEX I ON V (A, B DESC, C, D DESC);"
                            "INSERT INTO V VALUES " + rows + ";");
        long long entries = 0;
        TreeReading reading = ReadIndexI(file, entries);
        // The order alone would not show an entry left out. The count does: one entry for each of
        // the 3000 rows.
        EXPECT_TRUE(reading.rootProven);
        EXPECT_TRUE(reading.whole) << "a page SQLite wrote read as out of order";
        EXPECT_EQ(entries, 3000);
    }
}

// Order is the only thing wrong with this file, so a reader that checks just the bounds of cells
// and the decoding of records would take the page as whole.
TEST(RecordOrder, ASwappedPairOfEntriesIsOutOfOrder) {
    TempFolder folder;
    const std::filesystem::path file = folder.Path() / L"order.kvx";
    // A takes 50 values of 40 rows each, and B differs in every row. No two entries are equal, so
    // swapping any two neighbours breaks the order.
    Database(file).Exec("CREATE TABLE V (A, B TEXT COLLATE NOCASE, C TEXT COLLATE RTRIM, D);"
                        "CREATE INDEX I ON V (A, B DESC, C, D DESC);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                        " INSERT INTO V SELECT i % 50, 'b' || i, 'c', i FROM n;");
    // The leaf is looked up before the damage is written, while SQLite still reads a file of its
    // own making.
    const long long leaf = Database(file).Scalar(
        "SELECT pageno FROM dbstat WHERE name = 'I' AND pagetype = 'leaf' LIMIT 1 OFFSET 2");
    // Two cell pointers swapped: every byte is still there, only the order is not.
    std::string bytes = ReadFileBytes(file);
    // Pages count from one, and the pointers of two bytes each begin after a leaf's header of 8
    // bytes. Offsets 6 and 8 are therefore the fourth and fifth pointers. The 4096 is SQLite's
    // default page size, which this file is created with.
    const std::size_t pointers = static_cast<std::size_t>(leaf - 1) * 4096 + 8;
    std::swap_ranges(bytes.begin() + pointers + 6, bytes.begin() + pointers + 8,
                     bytes.begin() + pointers + 8);
    WriteFileBytes(file, bytes);

    long long entries = 0;
    TreeReading reading = ReadIndexI(file, entries);
    EXPECT_TRUE(reading.rootProven);
    EXPECT_FALSE(reading.whole);
    EXPECT_LT(entries, 2000) << "the page out of order proves none of its entries";
    // The lower bound holds the loss to the damaged page: giving up the rest of the tree with it
    // would fail here.
    EXPECT_GT(entries, 1500);
}

// Every page SQLite wrote parses; every record decodes, and no cut record does (fed whole,
// then byte by byte); random damage is never read past the page it is in.
TEST(PageFormat, ReadsWhatSqliteWroteAndNothingPastDamage) {
    TempFolder folder;
    const std::filesystem::path file = folder.Path() / L"pages.kvx";
    CreateCollection(file, 1500, 20, 40, Indexes::Catalogue);
    // An index page of 4096 bytes keeps at most (4096 - 12) * 64 / 255 - 23 = 1002 bytes of an
    // entry, so an index entry carrying one of these tags of 1500 characters has to spill onto an
    // overflow page.
    Database(file).Exec("UPDATE KORVANEL_RECORDS SET TAG = printf('%.1500c', 'x') WHERE ID % 50 = 0;");
    const std::string bytes = ReadFileBytes(file);
    std::vector<long long> btreePages;
    // Asked for by page type, so that overflow pages, which have no b-tree header to parse, stay
    // out of the list.
    for (const std::string& page :
         Database(file).Column("SELECT pageno FROM dbstat WHERE pagetype IN ('internal', 'leaf')")) {
        btreePages.push_back(std::stoll(page));
    }
    std::size_t records = 0;
    for (long long page : btreePages) {
        const auto* start = reinterpret_cast<const unsigned char*>(bytes.data()) + (page - 1) * 4096;
        btree::Page parsed;
        // Page 1 begins with the file's own header of 100 bytes, and its b-tree header comes after
        // that. The page size and the usable size are both 4096 as no bytes are reserved.
        ASSERT_TRUE(btree::ParsePage(start, 4096, 4096, page == 1 ? 100 : 0, parsed)) << page;
        // Table pages are only parsed here. The records decoded and counted below come from index
        // pages.
        if (!btree::IsIndexPage(parsed.type)) {
            continue;
        }
        for (const btree::Cell& cell : parsed.cells) {
            // Such a cell has just the start of its record on this page, which would rightly fail
            // to decode as a whole one.
            if (cell.overflow != 0) {
                continue;
            }
            const std::string payload(reinterpret_cast<const char*>(start) + cell.payloadOffset,
                                      cell.localSize);
            std::vector<RecordField> fields;
            ASSERT_TRUE(DecodeRecord(payload, payload.size(), fields));
            // The cuts run from no bytes at all to one byte short. A record's header gives the
            // size of each value, so any shorter payload contradicts it.
            for (std::size_t cut = 0; cut < payload.size(); ++cut) {
                EXPECT_FALSE(DecodeRecord(payload.substr(0, cut), cut, fields)) << cut;
            }
            ++records;
        }
    }
    // Keeps the loops above from passing by having skipped nearly everything.
    EXPECT_GT(records, 3000u);

    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        const long long page = btreePages[random() % btreePages.size()];
        // The page is copied into a string of its own, so a read past its end leaves the buffer
        // instead of quietly finding the next page's bytes.
        std::string damaged = bytes.substr((page - 1) * 4096, 4096);
        // One to twelve bytes are overwritten. Two can hit the same place, and a byte can get the
        // value it already had, so a few pages may stay as they were.
        for (int i = 0, count = 1 + random() % 12; i < count; ++i) {
            damaged[random() % 4096] = static_cast<char>(random());
        }
        btree::Page parsed;
        // Refusing a damaged page is a good answer. Only a page that is accepted has to keep its
        // cells inside its bounds.
        if (!btree::ParsePage(reinterpret_cast<const unsigned char*>(damaged.data()), 4096, 4096,
                              page == 1 ? 100 : 0, parsed)) {
            continue;
        }
        for (const btree::Cell& cell : parsed.cells) {
            // Asserted before the substr below, which would throw for an offset past the page and
            // silently shorten a length that runs past it.
            ASSERT_LE(cell.payloadOffset + cell.localSize, 4096u);
            std::vector<RecordField> fields;
            // The result is not looked at, since damaged bytes may or may not still form a record.
            // What counts is that decoding them ends without reading outside the string.
            DecodeRecord(damaged.substr(cell.payloadOffset, cell.localSize), cell.localSize, fields);
        }
    }
}

// Garbled serial types can name sizes whose sum wraps around to the record's true size. Every
// reader of a header must see a record too large, never a value of 2^63 bytes on a page.
TEST(PageFormat, SerialTypesWhoseSizesWrapMakeNoRecord) {
    // Two blobs of 2^63 - 7 bytes each (serial type 2^64 - 2, nine bytes), then one of 24
    // bytes: 20 + 2 * (2^63 - 7) + 24 is 30 modulo 2^64, the payload's size.
    std::string payload = "\x14";
    // A varint of nine bytes takes seven bits from each of the first eight and all eight from the
    // last. Eight times 0xFF and then 0xFE is thus 2^64 - 2, an even type, which means a blob of
    // (2^64 - 2 - 12) / 2 = 2^63 - 7 bytes.
    for (int field = 0; field < 2; ++field) {
        payload += std::string(8, '\xFF') + "\xFE";
    }
    payload += static_cast<char>(2 * 24 + 12);
    // The header's first byte, 0x14, counts itself: 1 + 9 + 9 + 1 = 20.
    ASSERT_EQ(payload.size(), 20u);
    // Ten bytes follow where the last blob alone claims 24. They match only a wrapped sum, since
    // the two large blobs add up to 2^64 - 14, and -14 + 24 is 10.
    payload += std::string(10, 'x');

    std::vector<RecordField> fields;
    EXPECT_FALSE(DecodeRecord(payload, payload.size(), fields));
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint64_t serialType = 0;
    // With wrapping sums the third field would start at 20 - 14 = 6 and end at 30, exactly the
    // payload's end, so a check of its bounds alone would let it through.
    EXPECT_FALSE(FieldSpan(payload, 2, offset, size, serialType));
    RecordHeader header;
    // The header itself is well formed, so reading it succeeds, and the sizes have to carry the
    // warning. The second blob's end, 20 + 2^64 - 14, is the first to pass 64 bits. From there the
    // ends stay at the largest value, which no payload's size can reach.
    ASSERT_TRUE(ReadRecordHeader(reinterpret_cast<const unsigned char*>(payload.data()),
                                 payload.size(), header));
    ASSERT_EQ(header.fields.size(), 3u);
    EXPECT_EQ(header.fields[2].end, UINT64_MAX);
    EXPECT_EQ(header.valuesEnd, UINT64_MAX);
}

namespace {

// Seven bits go into each byte: 127 takes one byte, 128 two and 16384 three. The ninth byte holds
// eight bits, so the length stops at 9 even for the largest values.
std::size_t VarintLength(std::uint64_t value) {
    std::size_t length = 1;
    while (value >= 0x80 && length < 9) {
        value >>= 7;
        ++length;
    }
    return length;
}

// The length of a blob whose record (with a one-byte rowid field after it in an index entry)
// is exactly payloadSize bytes.
std::size_t BlobLengthFor(std::size_t payloadSize, bool indexEntry) {
    // The test comes before the decrement, so the body sees payloadSize - 1 down to 0 and the
    // unsigned count never wraps inside it. The header is its own length byte, the blob's serial
    // type 2n + 12 and, in an index entry, the rowid's type. For 102 bytes in an index that gives
    // 97: a header of 4, the blob, and one byte of rowid.
    for (std::size_t blob = payloadSize; blob-- > 0;) {
        const std::size_t header = 1 + VarintLength(blob * 2 + 12) + (indexEntry ? 1 : 0);
        if (header + blob + (indexEntry ? 1 : 0) == payloadSize) {
            return blob;
        }
    }
    // Some sizes have no blob, because the serial type grows by a byte: without a rowid, 57 bytes
    // make a record of 59 and 58 make one of 61, so 60 gives 0. The limits tested below miss these
    // gaps. A new size must too, as the caller subtracts 3 from the length.
    return 0;
}

// A cell's whole payload: the bytes on its page, then those on its overflow chain.
std::string WholePayload(const std::string& file, std::size_t pageSize, std::size_t usable,
                         const unsigned char* page, const btree::Cell& cell) {
    std::string payload(reinterpret_cast<const char*>(page) + cell.payloadOffset, cell.localSize);
    // Each page adds at least one byte, so even a chain that loops ends once payloadSize is
    // reached.
    for (std::uint32_t next = cell.overflow; next != 0 && payload.size() < cell.payloadSize;) {
        const std::size_t at = (next - 1) * pageSize;
        // A chain that leaves the file gives a payload too short, which then fails to decode in
        // the caller.
        if (at + usable > file.size()) {
            break;
        }
        const auto* overflow = reinterpret_cast<const unsigned char*>(file.data()) + at;
        // The first four bytes of an overflow page are the number of the next one, and the
        // reserved bytes at its end hold no payload, which leaves usable - 4.
        const std::size_t take = std::min<std::size_t>(usable - 4, cell.payloadSize - payload.size());
        payload.append(reinterpret_cast<const char*>(overflow) + 4, take);
        next = btree::Big32(overflow);
    }
    return payload;
}

}  // namespace

// Where a payload stops fitting on its page, SQLite's split and ours must agree to the byte: the
// largest payload a page keeps whole, and one byte more, on table leaves and on index leaves and
// interior pages, at the smallest and the largest page size, with and without reserved bytes.
TEST(CellGeometry, PayloadsAtThePagesLimitSplitAsSqliteSplitsThem) {
    for (std::size_t pageSize : {512u, 65536u}) {
        for (int reserved : {0, 32}) {
            SCOPED_TRACE(std::to_string(pageSize) + "-byte pages, " + std::to_string(reserved) +
                         " reserved");
            const std::size_t usable = pageSize - reserved;
            // For 512-byte pages without reserved bytes this is 477, and the index limit below is
            // 500 * 64 / 255 - 23 = 102. The multiplication has to come before the integer
            // division, or the limit comes out smaller than SQLite's.
            const std::size_t tableLimit = usable - 35;
            const std::size_t indexLimit = (usable - 12) * 64 / 255 - 23;
            TempFolder folder;
            const std::filesystem::path path = folder.Path() / L"edges.db";
            {
                // The connection lives in a block of its own, so it is closed before the file's
                // bytes are read.
                Database db(path);
                // The page size and the reserved bytes shape every page, so both are set before
                // the first table is created.
                db.Exec("PRAGMA page_size = " + std::to_string(pageSize) + ";");
                db.ReserveBytes(reserved);
                db.Exec("CREATE TABLE t(b); CREATE TABLE u(b); CREATE INDEX iu ON u(b);");
                // Blobs of fixed bytes, led by their place in the index's order, so that the
                // pages come out the same in every run: whole and split entries come in runs of
                // four, which puts both kinds on the interior pages.
                auto blob = [](int place, std::size_t length) {
                    // Three digits of place and length - 3 times 'x' make exactly the length asked
                    // for. The leading zeros make the order of the bytes that of the places.
                    return "CAST(printf('%03d%." + std::to_string(length - 3) + "c', " +
                           std::to_string(place) + ", 'x') AS BLOB)";
                };
                std::string inserts = "BEGIN;";
                for (int row = 0; row < 8; ++row) {
                    // Even rows are exactly at the limit and odd ones a byte over. Rowids start at
                    // 10 because BlobLengthFor counts on one byte for them in an index: 0 and 1
                    // can be stored in no bytes at all, and numbers above 127 need two.
                    inserts += "INSERT INTO t(rowid, b) VALUES (" + std::to_string(10 + row) + ", " +
                               blob(row, BlobLengthFor(tableLimit + row % 2, false)) + ");";
                }
                // Enough entries for the index to need interior pages.
                for (int place = 0; place < 80; ++place) {
                    // Places 0 to 3 give 0 and stay whole, 4 to 7 give 1 and split, 8 to 11 stay
                    // whole again. The 80 places end at rowid 89, still one byte.
                    const std::size_t extra = place / 4 % 2;
                    inserts += "INSERT INTO u(rowid, b) VALUES (" + std::to_string(10 + place) +
                               ", " + blob(place, BlobLengthFor(indexLimit + extra, true)) + ");";
                }
                db.Exec(inserts + "COMMIT;");
            }
            const std::string file = ReadFileBytes(path);
            // This byte of the file's header is the reserved count per page. Had the setting not
            // taken, the run with 32 would only repeat the one without.
            ASSERT_EQ(static_cast<unsigned char>(file[20]), reserved);
            std::map<std::string, int> cellsSeen;
            for (const char* tree : {"t", "iu"}) {
                for (const std::string& number : Database(path).Column(
                         "SELECT pageno FROM dbstat WHERE name = '" + std::string(tree) +
                         "' AND pagetype IN ('internal', 'leaf')")) {
                    const long long pageNumber = std::stoll(number);
                    const auto* page =
                        reinterpret_cast<const unsigned char*>(file.data()) + (pageNumber - 1) * pageSize;
                    btree::Page parsed;
                    // The header offset is 0 because page 1 belongs to the schema, never to t or
                    // iu.
                    ASSERT_TRUE(btree::ParsePage(page, pageSize, usable, 0, parsed)) << pageNumber;
                    for (const btree::Cell& cell : parsed.cells) {
                        // These cells hold only a child page and a rowid, so they have no payload
                        // to split.
                        if (parsed.type == btree::PageType::TableInterior) {
                            continue;
                        }
                        const std::size_t limit = btree::IsIndexPage(parsed.type) ? indexLimit : tableLimit;
                        // Checks the lengths built above as well as the parser: any other size
                        // would mean the limit itself is not being tested.
                        ASSERT_TRUE(cell.payloadSize == limit || cell.payloadSize == limit + 1)
                            << cell.payloadSize;
                        const bool whole = cell.payloadSize == limit;
                        EXPECT_EQ(cell.localSize == cell.payloadSize, whole);
                        EXPECT_EQ(cell.overflow == 0, whole);
                        if (!whole) {
                            // Passing the limit moves far more than one byte. On a 512-byte page a
                            // table payload of 478 keeps 39 bytes and sends 439 to overflow, which
                            // fits the 508 that one such page holds.
                            EXPECT_EQ(btree::OverflowPageCount(cell.payloadSize, cell.localSize, usable), 1u);
                        }
                        const std::string payload = WholePayload(file, pageSize, usable, page, cell);
                        std::vector<RecordField> fields;
                        ASSERT_TRUE(DecodeRecord(payload, cell.localSize, fields));
                        // An index entry carries the rowid as its second field, a table leaf in
                        // the cell before the payload.
                        const std::string rowid = btree::IsIndexPage(parsed.type)
                                                      ? std::to_string(fields.at(1).value.integer)
                                                      : std::to_string(cell.rowid);
                        // SQLite reads the same row back, so a split at the wrong byte shows in
                        // the content even where the sizes agree.
                        EXPECT_EQ(HexOf(fields.at(0).value.bytes),
                                  Database(path).Column(std::string("SELECT hex(b) FROM ") +
                                                      (btree::IsIndexPage(parsed.type) ? "u" : "t") +
                                                      " WHERE rowid = " + rowid).at(0))
                            << "rowid " << rowid;
                        ++cellsSeen[std::string(btree::IsIndexPage(parsed.type)
                                                    ? (btree::IsInteriorPage(parsed.type) ? "index interior" : "index leaf")
                                                    : "table leaf") +
                                    (whole ? " whole" : " split")];
                    }
                }
            }
            // Each kind has to have turned up, or the checks above would have passed without
            // testing it. A kind never counted reads as 0 from the map.
            for (const char* kind : {"table leaf whole", "table leaf split", "index leaf whole",
                                     "index leaf split", "index interior whole", "index interior split"}) {
                EXPECT_GT(cellsSeen[kind], 0) << kind;
            }
        }
    }
}

TEST(TrunkListing, TakesOnlyWhatFitsInsideTheFile) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;  // next trunk, count, the pages listed
        bool trunk;
    };
    // A file of 300 pages of 1024 bytes: a trunk lists at most 1024 / 4 - 2 = 254 pages.
    std::vector<std::uint32_t> full = {0, 254};
    // Pages 10 to 263 lie inside the file and are neither page 1 nor the trunk itself, so this
    // case turns on the count alone.
    for (std::uint32_t i = 0; i < 254; ++i) {
        full.push_back(10 + i);
    }
    const Case cases[] = {
        {"an empty trunk at the end of the list", {0, 0}, true},
        {"listing the file's last page", {7, 2, 300, 12}, true},
        {"listing a page past the end", {7, 2, 301, 12}, false},
        {"listing page 1", {0, 1, 1}, false},
        {"listing itself", {0, 1, 5}, false},
        {"a next trunk past the end", {301, 0}, false},
        {"as many pages as fit", full, true},
        {"one more than fit", {0, 255}, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::vector<unsigned char> page(1024, 0);
        // The words are written big-endian, highest byte first. The full list has 2 + 254 = 256
        // words and ends exactly at byte 1024. The bound keeps a longer one from writing past the
        // page.
        for (std::size_t i = 0; i < testCase.words.size() && 4 * i + 4 <= page.size(); ++i) {
            for (int b = 0; b < 4; ++b) {
                page[4 * i + b] = static_cast<unsigned char>(testCase.words[i] >> (24 - 8 * b));
            }
        }
        std::vector<long long> listed;
        // The trunk is page 5 of 300, which is what makes 5 the page listing itself, and 300 and
        // 301 the two sides of the file's end.
        EXPECT_EQ(ReadTrunkListing(page.data(), 1024, 5, 300, listed), testCase.trunk);
    }
}

TEST(StoredValues, AffinityAndEncodingTellWhatAColumnCouldHaveStored) {
    auto text = [](const std::string& bytes) {
        StoredValue value;
        value.type = StoredValue::Type::Text;
        value.bytes = bytes;
        return value;
    };
    StoredValue integer;
    integer.type = StoredValue::Type::Integer;
    integer.integer = 7;
    struct Case {
        StoredValue value;
        Affinity affinity;
        bool fits;
    };
    // A value fits where storing it in such a column would have left it as it is. A Text column
    // turns the integer 7 into '7', and an Integer column turns '7' into 7, so neither can hold
    // the other form. " -1.5e3 " is a number despite its spaces, while "7a", "0x10" and "." are
    // not and stay text. Blob affinity changes nothing.
    const Case cases[] = {
        {integer, Affinity::Text, false},     {integer, Affinity::Integer, true},
        {text("7"), Affinity::Integer, false}, {text(" -1.5e3 "), Affinity::Numeric, false},
        {text("7a"), Affinity::Integer, true}, {text("0x10"), Affinity::Integer, true},
        {text("."), Affinity::Real, true},     {text("7"), Affinity::Text, true},
        {text("7"), Affinity::Blob, true},     {integer, Affinity::Blob, true},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(FitsAffinity(testCase.value, testCase.affinity, TextEncoding::Utf8), testCase.fits)
            << testCase.value.bytes;
    }
    EXPECT_EQ(AffinityOfType("VARCHAR(20)"), Affinity::Text);
    EXPECT_EQ(AffinityOfType("BIGINT"), Affinity::Integer);
    EXPECT_EQ(AffinityOfType("DOUBLE PRECISION"), Affinity::Real);
    // No declared type gives Blob, whereas a type naming none of the known kinds, such as DATE,
    // falls through to Numeric.
    EXPECT_EQ(AffinityOfType(""), Affinity::Blob);
    EXPECT_EQ(AffinityOfType("DATE"), Affinity::Numeric);

    // Broken after \x9F because the "e" that follows is a hex digit too.
    EXPECT_TRUE(IsValidText("Gr\xC3\xBC\xC3\x9F""e \xF0\x9F\x98\x80", TextEncoding::Utf8));
    EXPECT_FALSE(IsValidText("\xC3", TextEncoding::Utf8)) << "cut inside a character";
    // These two bytes would spell '/', 0x2F, which has a form of one byte. The next case would
    // decode to U+D800, half of a UTF-16 pair and no character of its own.
    EXPECT_FALSE(IsValidText("\xC0\xAF", TextEncoding::Utf8)) << "an overlong form";
    EXPECT_FALSE(IsValidText("\xED\xA0\x80", TextEncoding::Utf8)) << "a surrogate";
    // The length is passed because a zero byte would otherwise end the literal early. Read low
    // byte first, the units are D83D and DE00, a complete pair. The next case follows the same
    // high half with 0041, an 'A'.
    EXPECT_TRUE(IsValidText(std::string("\x3D\xD8\x00\xDE", 4), TextEncoding::Utf16le));
    EXPECT_FALSE(IsValidText(std::string("\x3D\xD8\x41\x00", 4), TextEncoding::Utf16le))
        << "a high surrogate without its low one";
    EXPECT_FALSE(IsValidText(std::string("\x00\xDE", 2), TextEncoding::Utf16le))
        << "a low surrogate alone";
    EXPECT_FALSE(IsValidText("abc", TextEncoding::Utf16be)) << "an odd number of bytes";
}

}  // namespace
