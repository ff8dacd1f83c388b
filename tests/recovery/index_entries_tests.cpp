// What the damaged file's own indexes still tell after its table pages were destroyed: rows they
// prove existed come back in part, and the box counts what came back so and what was lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "repair/RepairCollectionFile.h"
#include "repair/recovery/PartialRows.h"
#include "support/Database.h"
#include "support/RecordingOwner.h"
#include "support/ScopedTempDirectory.h"
#include "support/TempFolder.h"

using testing_support::Database;
using testing_support::RecordingOwner;
using testing_support::ScopedTempDirectory;
using testing_support::TempFolder;
using testing_support::ZeroPage;

namespace {

// A leaf of a b-tree, and the position of its first entry in key order. In an index the cells
// of interior pages are entries too, each between the subtrees on its two sides; in a table
// they are not.
struct Leaf {
    long long page = 0;
    // Counted from 0 over the entries of the whole b-tree, so first up to first + cells - 1 are
    // the leaf's places in a sorted list of the rows.
    long long first = 0;
    long long cells = 0;
};

std::vector<Leaf> LeavesInKeyOrder(const std::filesystem::path& file, const std::string& name,
                                   bool entriesInInterior) {
    struct Page {
        long long number = 0;
        long long cells = 0;
        bool leaf = false;
    };
    std::map<std::string, Page> byPath;  // dbstat's path: "/" for the root, "/000/" below it
    for (const std::string& row : Database(file).Column(
             "SELECT path || ' ' || pageno || ' ' || ncell || ' ' || pagetype FROM dbstat"
             " WHERE name = '" + name + "' AND pagetype IN ('internal', 'leaf')")) {
        std::istringstream fields(row);
        std::string path;
        std::string type;
        Page page;
        fields >> path >> page.number >> page.cells >> type;
        page.leaf = type == "leaf";
        byPath[path] = page;
    }
    std::vector<Leaf> leaves;
    long long position = 0;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
        const Page& page = byPath.at(path);
        if (page.leaf) {
            leaves.push_back(Leaf{page.number, position, page.cells});
            position += page.cells;
            return;
        }
        // An interior page with n cells has n + 1 children, the last one being its right-most
        // pointer, hence <= here.
        for (long long child = 0; child <= page.cells; ++child) {
            char step[8];
            // dbstat numbers children in hexadecimal with at least three digits: child 10 of the
            // root is /00a/.
            std::snprintf(step, sizeof step, "%03llx/", child);
            walk(path + step);
            // The cell to the right of this subtree is an index entry itself and takes one
            // position: after a first leaf of 5 cells the next leaf starts at 6, not 5. The last
            // child has no such cell.
            if (child < page.cells && entriesInInterior) {
                ++position;
            }
        }
    };
    walk("/");
    return leaves;
}

// The rowids an ordered list of rowids holds at the positions of the given leaves.
std::set<long long> RowidsOn(const std::vector<Leaf>& leaves, const std::vector<std::string>& order) {
    std::set<long long> rowids;
    for (const Leaf& leaf : leaves) {
        for (long long i = leaf.first; i < leaf.first + leaf.cells; ++i) {
            rowids.insert(std::stoll(order.at(i)));
        }
    }
    return rowids;
}

// An empty set gives (), which SQLite accepts after IN and which matches nothing.
std::string SqlList(const std::set<long long>& rowids) {
    std::string list;
    for (long long rowid : rowids) {
        list += (list.empty() ? "" : ",") + std::to_string(rowid);
    }
    return "(" + list + ")";
}

class IndexedRecovery : public ::testing::Test {
protected:
    // temp_ is built from tempFolder_, so tempFolder_ must stay declared before it. The body runs
    // once all members exist, input_ among them.
    IndexedRecovery() : temp_(tempFolder_.Path().wstring() + L"\\") {
        testing_support::CreateCollection(input_, 3000, 10, 10, testing_support::Indexes::Catalogue);
    }

    // Keeps the intact collection to compare with, then zeroes the given pages.
    void Damage(const std::vector<long long>& pages) {
        // copy_file throws if original_ is there already, so a test can call this once, after its
        // last change to input_. Leaf positions and row orders have to be read before the call,
        // while the tree is whole.
        std::filesystem::copy_file(input_, original_);
        for (long long page : pages) {
            ZeroPage(input_, page);
        }
    }

    std::vector<Leaf> RecordLeaves(const std::vector<int>& positions) {
        // Positions count from 0 in key order. The false is there because a table's interior cells
        // hold keys but no rows.
        std::vector<Leaf> all = LeavesInKeyOrder(input_, "KORVANEL_RECORDS", false);
        std::vector<Leaf> picked;
        for (int position : positions) {
            picked.push_back(all.at(position));
        }
        return picked;
    }

    // orderBy has to match the key order of the tree whose leaf positions are looked up in the
    // result.
    std::vector<std::string> RecordOrder(const std::string& orderBy) {
        return Database(input_).Column("SELECT ID FROM KORVANEL_RECORDS ORDER BY " + orderBy);
    }

    std::wstring Repair() {
        RecordingOwner owner(input_.wstring());
        RepairCollectionFile(owner);
        EXPECT_EQ(owner.boxes.size(), 1u);
        return owner.boxes.empty() ? L"" : owner.boxes[0].text;
    }

    // Builds the full text, so the comparison also fails on a line too many. The 10 categories and
    // 10 attachments are fixed because no test here damages their pages.
    std::wstring Box(long long records, const std::wstring& lines) {
        return L"The collection file has been reconstructed, and saved as:\r\n" + fixed_.wstring() +
               L"\r\n\r\nRecovered: " + std::to_wstring(records) +
               L" records, 10 categories, 10 attachments." + lines;
    }

    // Records of the original (attached as o) among the given rowids that the repaired file
    // does not hold exactly so, with NULL in the given columns.
    long long RowsDifferingExcept(const std::string& rowids, const std::set<std::string>& nulled) {
        const std::vector<std::string> columns = {
            "ID",  "SUBID", "TITLE",  "NOTES",        "STATUS",          "TAG",
            "UPC", "EAN",   "ISBN",   "RATING",       "STATUSTARGET",    "STATUSBEGINDATE",
            "STATUSENDDATE", "CATEGORYID"};
        std::string expected;
        std::string actual;
        for (const std::string& column : columns) {
            // A nulled column is expected as NULL instead of its original value, so a value that
            // came back there after all counts as a difference too.
            expected += (expected.empty() ? "" : ", ") + (nulled.count(column) ? "NULL" : column);
            actual += (actual.empty() ? "" : ", ") + column;
        }
        Database fixed(fixed_);
        fixed.Exec("ATTACH '" + original_.u8string() + "' AS o;");
        // EXCEPT treats two NULLs as equal, unlike the = operator. It works one way: an original
        // row absent from the repaired table counts, an extra row in the repaired table does not.
        return fixed.Scalar("SELECT count(*) FROM (SELECT " + expected +
                            " FROM o.KORVANEL_RECORDS WHERE ID IN " + rowids + " EXCEPT SELECT " +
                            actual + " FROM main.KORVANEL_RECORDS)");
    }

    TempFolder userFolder_{L"kvx indexed"};
    TempFolder tempFolder_{L"kvx temp"};
    TempFolder originals_{L"kvx originals"};
    ScopedTempDirectory temp_;
    std::filesystem::path input_ = userFolder_.Path() / L"coll.kvx";
    std::filesystem::path fixed_ = userFolder_.Path() / L"coll_fixed.kvx";
    std::filesystem::path original_ = originals_.Path() / L"original.kvx";
};

TEST_F(IndexedRecovery, LostRecordsComeBackWithTheirIndexedValuesAndTheBoxCountsThem) {
    std::vector<Leaf> leaves = RecordLeaves({20, 21, 22, 60});
    std::set<long long> lost = RowidsOn(leaves, RecordOrder("ID"));
    Damage({leaves[0].page, leaves[1].page, leaves[2].page, leaves[3].page});

    std::wstring box = Repair();
    // The total stays at 3000 because rows recovered in part are counted among the recovered ones.
    EXPECT_EQ(box, Box(3000, L"\r\n" + std::to_wstring(lost.size()) +
                                 L" records were recovered only in part, from the file's indexes."));
    Database fixed(fixed_);
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS"), 3000);
    EXPECT_EQ(RowsDifferingExcept(SqlList(lost), {"TITLE", "NOTES", "CATEGORYID"}), 0)
        << "each lost record has exactly its indexed values, and nothing else";
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID IN " + SqlList(lost) +
                           " AND TITLE IS NULL AND NOTES IS NULL AND CATEGORYID IS NULL"),
              static_cast<long long>(lost.size()));
    EXPECT_EQ(RowsDifferingExcept("(SELECT ID FROM o.KORVANEL_RECORDS WHERE ID NOT IN " +
                                      SqlList(lost) + ")",
                                  {}),
              0)
        << "the records recovered whole are untouched";
    EXPECT_EQ(fixed.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(IndexedRecovery, AnIndexPageLostTooHidesOnlyTheRowsThatOnlyItKnew) {
    std::vector<Leaf> leaves = RecordLeaves({20, 21, 22});
    std::set<long long> lost = RowidsOn(leaves, RecordOrder("ID"));
    // A leaf of each index: records whose entries were on both are known to no index now.
    const std::string subIdOrder = "SUBID, ID";
    // The wide index's columns in their order, with ID last: SQLite ends each index entry with the
    // rowid, which settles ties between equal values.
    const std::string statusOrder =
        "STATUS, TAG, UPC, EAN, ISBN, RATING, STATUSTARGET, STATUSBEGINDATE, STATUSENDDATE, ID";
    // Sorting the records as the index does makes the leaf's positions point at rowids, without
    // decoding the page itself.
    auto lostOn = [&](const Leaf& leaf, const std::string& orderBy) {
        std::set<long long> rowids;
        for (long long rowid : RowidsOn({leaf}, RecordOrder(orderBy))) {
            if (lost.count(rowid) > 0) {
                rowids.insert(rowid);
            }
        }
        return rowids;
    };
    // Entries kept in interior pages belong to no leaf, so they stay known when a leaf is lost.
    // Ties keep the earlier leaf; if no leaf holds a wanted rowid, the result is a Leaf with page
    // 0.
    auto leafKnowingMost = [&](const std::string& index, const std::string& orderBy,
                               const std::set<long long>& among) {
        Leaf best;
        std::size_t most = 0;
        for (const Leaf& leaf : LeavesInKeyOrder(input_, index, true)) {
            std::size_t known = 0;
            for (long long rowid : lostOn(leaf, orderBy)) {
                known += among.count(rowid);
            }
            if (known > most) {
                best = leaf;
                most = known;
            }
        }
        return best;
    };
    Leaf subIdLeaf = leafKnowingMost("RECORDSINDEX1", subIdOrder, lost);
    std::set<long long> onSubIdLeaf = lostOn(subIdLeaf, subIdOrder);
    // Picked by its overlap with the first leaf rather than with all lost records, since only a
    // record on both leaves becomes unknown to both indexes.
    Leaf statusLeaf = leafKnowingMost("RECORDSINDEX2", statusOrder, onSubIdLeaf);
    std::set<long long> onStatusLeaf = lostOn(statusLeaf, statusOrder);
    std::set<long long> unknown;
    std::set<long long> whole;       // in part, with every indexed value
    std::set<long long> noSubId;     // only the wide index knows them
    std::set<long long> onlySubId;   // only the narrow index knows them
    // Each lost rowid lands in exactly one set: on both chosen leaves it is unknown, on the SUBID
    // leaf alone it loses its SUBID, on the status leaf alone it keeps SUBID as its one indexed
    // value, on neither it has every indexed value.
    for (long long rowid : lost) {
        bool first = onSubIdLeaf.count(rowid) > 0;
        bool second = onStatusLeaf.count(rowid) > 0;
        (first && second ? unknown : first ? noSubId : second ? onlySubId : whole).insert(rowid);
    }
    ASSERT_FALSE(unknown.empty()) << "the case needs records that only the lost pages knew";
    ASSERT_FALSE(noSubId.empty()) << "and records another index knows";
    Damage({leaves[0].page, leaves[1].page, leaves[2].page, subIdLeaf.page, statusLeaf.page});

    std::wstring box = Repair();
    // Records no index knows are missing from both figures and get no line of their own: with 4
    // unknown out of 100 lost, the box says 2996 recovered and 96 in part.
    EXPECT_EQ(box, Box(3000 - unknown.size(),
                       L"\r\n" + std::to_wstring(lost.size() - unknown.size()) +
                           L" records were recovered only in part, from the file's indexes."));
    Database fixed(fixed_);
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID IN " + SqlList(unknown)),
              0);
    const std::set<std::string> notIndexed = {"TITLE", "NOTES", "CATEGORYID"};
    std::set<std::string> withoutSubId = notIndexed;
    withoutSubId.insert("SUBID");
    std::set<std::string> onlyWithSubId = notIndexed;
    for (const char* column : {"STATUS", "TAG", "UPC", "EAN", "ISBN", "RATING", "STATUSTARGET",
                               "STATUSBEGINDATE", "STATUSENDDATE"}) {
        onlyWithSubId.insert(column);
    }
    EXPECT_EQ(RowsDifferingExcept(SqlList(whole), notIndexed), 0);
    EXPECT_EQ(RowsDifferingExcept(SqlList(noSubId), withoutSubId), 0);
    EXPECT_EQ(RowsDifferingExcept(SqlList(onlySubId), onlyWithSubId), 0);
}

TEST_F(IndexedRecovery, DeletedRecordsNeverComeBackAndAreNeverCountedLost) {
    // Deleted long ago, their pages on the freelist; then a few more in the last transaction,
    // from a page that is destroyed afterwards.
    Database(input_).Exec("DELETE FROM KORVANEL_RECORDS WHERE ID BETWEEN 1001 AND 2000;");
    std::vector<Leaf> leaves = RecordLeaves({5, 40});
    std::vector<std::string> order = RecordOrder("ID");
    long long firstOnPage = std::stoll(order.at(leaves[1].first));
    // BETWEEN takes in both ends, so + 4 deletes five records, beginning with the first one on the
    // leaf.
    Database(input_).Exec("DELETE FROM KORVANEL_RECORDS WHERE ID BETWEEN " +
                          std::to_string(firstOnPage) + " AND " + std::to_string(firstOnPage + 4) +
                          ";");
    // Taken again because the deletion may have changed page numbers, cell counts and positions.
    leaves = RecordLeaves({5, 40});
    std::set<long long> lost = RowidsOn(leaves, RecordOrder("ID"));
    ASSERT_EQ(lost.count(firstOnPage), 0u);
    Damage({leaves[0].page, leaves[1].page});

    std::wstring box = Repair();
    // 3000 - 1000 - 5 = 1995, and the box has no line about records that could not be recovered,
    // as the deleted ones are not missed.
    EXPECT_EQ(box, Box(1995, L"\r\n" + std::to_wstring(lost.size()) +
                                 L" records were recovered only in part, from the file's indexes."));
    Database fixed(fixed_);
    EXPECT_EQ(fixed.Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID BETWEEN 1001 AND 2000"
                           " OR ID BETWEEN " + std::to_string(firstOnPage) + " AND " +
                           std::to_string(firstOnPage + 4)),
              0);
}

TEST_F(IndexedRecovery, RowsTheDefinitionRefusesStayOutAndAreCountedLost) {
    // TITLE NOT NULL without a default, and no index holds it.
    Database(input_).Exec(
        "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = replace(sql, 'TITLE TEXT,',"
        " 'TITLE TEXT NOT NULL,') WHERE name = 'KORVANEL_RECORDS'; PRAGMA writable_schema=OFF;");
    std::vector<Leaf> leaves = RecordLeaves({30, 31});
    std::set<long long> lost = RowidsOn(leaves, RecordOrder("ID"));
    Damage({leaves[0].page, leaves[1].page});

    std::wstring box = Repair();
    // The indexes name these rows but hold no TITLE, so each would break NOT NULL. They are
    // counted as lost, not as recovered in part.
    EXPECT_EQ(box, Box(3000 - lost.size(), L"\r\n" + std::to_wstring(lost.size()) +
                                               L" records could not be recovered."));
    EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS WHERE ID IN " +
                                      SqlList(lost)),
              0);
}

TEST_F(IndexedRecovery, ATableWithoutAReadableIndexGetsNoFigure) {
    std::vector<Leaf> leaves = RecordLeaves({10, 11});
    std::set<long long> lost = RowidsOn(leaves, RecordOrder("ID"));
    std::vector<long long> pages = {leaves[0].page, leaves[1].page};
    // No filter on pagetype, so interior pages go as well; one left over could still hold entries
    // that name lost rows.
    for (const std::string& page : Database(input_).Column(
             "SELECT pageno FROM dbstat WHERE name IN ('RECORDSINDEX1', 'RECORDSINDEX2')")) {
        pages.push_back(std::stoll(page));
    }
    Damage(pages);

    // With no index to read there is nothing to count the lost rows from, so the box gives the
    // recovered total and adds no line.
    EXPECT_EQ(Repair(), Box(3000 - lost.size(), L""));
    EXPECT_EQ(Database(fixed_).Scalar("SELECT count(*) FROM KORVANEL_RECORDS"),
              static_cast<long long>(3000 - lost.size()));
}

// The rule for each row on its own, on a table of known shape: a row goes in with its key and
// the values its entries agreed on, never over a row that is there, never against the table's
// own constraints; and every row of a large set goes in, statement after statement.
TEST(PartialRowsSql, WritesAgreedValuesAndNeverReplacesOrForcesARow) {
    TempFolder folder;
    Database db(folder / L"t.kvx");
    db.Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, A TEXT, B INTEGER DEFAULT 7, C TEXT);"
            "CREATE TABLE R (ID INTEGER PRIMARY KEY, A TEXT, N TEXT NOT NULL);"
            "INSERT INTO T VALUES (1, 'found whole', 1, 'c');");
    // Values are SQL literals kept as text, so strings bring their own quotes: 'x', but 3 without.
    auto row = [](long long id, std::map<std::string, std::string> values) {
        return PartialRow{{{"ID", std::to_string(id)}}, std::move(values), false, {}};
    };
    TableEvidence t;
    t.readable = true;
    t.missingRows = {row(1, {{"A", "'partial'"}}),            // found whole: stays as it is
                     row(2, {{"A", "'x'"}, {"B", "3"}}),
                     row(4, {}),                                // only its key is known
                     row(5, {{"C", "CAST(X'610062' AS TEXT)"}}),  // a zero byte inside text
                     PartialRow{{}, {{"A", "'no key'"}}, false, {}}};  // nothing names it: stays out
    TableEvidence r;
    r.readable = true;
    r.missingRows = {row(9, {{"A", "'no N'"}}), row(10, {{"A", "'with N'"}, {"N", "'n'"}})};
    TableEvidence many;
    many.readable = true;
    // Ids 1000 to 2000 make 1001 rows, which at 400 a statement is 400 + 400 + 201: two full
    // statements and a short last one.
    for (long long id = 1000; id < 2001; ++id) {
        many.missingRows.push_back(row(id, {{"A", "'many'"}}));
    }
    db.Exec(PartialRowsSql(0, "T", t) + PartialRowsSql(1, "R", r) + PartialRowsSql(2, "T", many));

    // hex gives an empty string for NULL, so nullif turns it back before ifnull writes a dash. Row
    // 4 shows B as 7, the column's default, because an unknown value is left out of the insert and
    // not written as NULL.
    EXPECT_EQ(db.Column("SELECT ID || '|' || ifnull(A, '-') || '|' || ifnull(B, '-') || '|' ||"
                        " ifnull(nullif(hex(C), ''), '-') FROM T WHERE ID < 1000 ORDER BY ID"),
              (std::vector<std::string>{"1|found whole|1|63", "2|x|3|-", "4|-|7|-", "5|-|7|610062"}));
    // Row 9 lacks N, which is NOT NULL. It is skipped without stopping the script, so row 10 after
    // it still goes in.
    EXPECT_EQ(db.Column("SELECT ID FROM R"), std::vector<std::string>{"10"});
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM T WHERE ID BETWEEN 1000 AND 2000 AND A = 'many'"), 1001)
        << "every statement of 400 rows puts in all of its rows";
}

}  // namespace
