/*
 * When an outcome's detail says a shell ran out of memory, looks through the database's pages for
 * the largest record and words a message about it. The outcome is tested before the file is
 * opened, so other outcomes pass straight through. One pass over the pages picks the record, and
 * the schema's trees are then consulted for the table its page belongs to. The less can be found
 * out, the less the message claims: row and table, table alone, page alone, then the general text.
 */
#include "ValueTooLarge.h"

#include <cwctype>
#include <optional>

#include "repair/base/RepairMessages.h"
#include "repair/pages/BtreeFormat.h"
#include "repair/pages/PageFile.h"
#include "repair/pages/PageOwnership.h"
#include "repair/rebuild/SchemaEntries.h"
#include "winkit/WideString.h"

namespace {

// Below this, a value did not make a shell run out of memory; something else did.
constexpr std::uint64_t kLargeValue = 1 << 20;

struct LargestRecord {
    long long page = 0;
    bool tableRow = false;  // on a table's leaf, with a rowid; else an index entry
    std::int64_t rowid = 0;
    std::uint64_t bytes = 0;
};

// The same words under any failure but these three leave the outcome as it is. A copy of the
// detail is lowered, so the match ignores case.
bool SaysOutOfMemory(const Outcome& outcome) {
    switch (outcome.failure()) {
        case Failure::ExportFailed:
        case Failure::RebuildFailed:
        case Failure::CheckFailed:
            break;
        default:
            return false;
    }
    std::wstring words = outcome.detail();
    for (wchar_t& c : words) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return words.find(L"out of memory") != std::wstring::npos;
}

std::optional<LargestRecord> FindLargestRecord(const PageFile& file) {
    LargestRecord largest;
    const bool read = file.ForEachPage([&](long long page, const unsigned char* bytes) {
        btree::Page parsed;
        // Page 1 carries the 100-byte file header before its tree header. A page that does not
        // parse is skipped and does not end the pass.
        if (!btree::ParsePage(bytes, file.PageSize(), file.UsableSize(), page == 1 ? 100 : 0,
                              parsed) ||
            btree::IsInteriorPage(parsed.type)) {
            return true;
        }
        for (const btree::Cell& cell : parsed.cells) {
            // payloadSize includes what lies on overflow pages, so no chain need be followed. Of
            // equal records the first one met stays.
            if (cell.payloadSize > largest.bytes) {
                largest = {page, parsed.type == btree::PageType::TableLeaf, cell.rowid,
                           cell.payloadSize};
            }
        }
        return true;
    });
    // After a pass that broke off, a larger record may lie unread, so none is named.
    if (!read || largest.bytes < kLargeValue) {
        return std::nullopt;
    }
    return largest;
}

// The table whose tree alone holds the page; empty where the pages do not show it.
std::string TableHolding(const Shell& shell, const std::wstring& databasePath, const PageFile& file,
                         long long page) {
    const std::vector<SchemaTree> trees = ReadSchemaTrees(shell, databasePath);
    std::vector<TreeRoot> roots;
    for (const SchemaTree& tree : trees) {
        // A WITHOUT ROWID table keeps its rows in an index-type tree, so its root is marked as an
        // index.
        roots.push_back({tree.rootPage, tree.index || (tree.definition &&
                                                       DefinesTableWithoutRowid(*tree.definition))});
    }
    const std::optional<PageOwnership> owners = PageOwnership::Build(file, roots);
    if (!owners) {
        return {};
    }
    const int owner = owners->OwnerOf(page);
    if (owner < 0 || owner >= static_cast<int>(trees.size())) {
        return {};
    }
    return trees[owner].tableName;
}

// Rounds to the nearest, half up: 1,572,864 bytes plus 524,288 make 2,097,152, which gives 2; one
// byte fewer gives 1.
std::wstring Megabytes(std::uint64_t bytes) {
    const std::uint64_t rounded = (bytes + (1 << 19)) >> 20;
    return std::to_wstring(rounded == 0 ? 1 : rounded);
}

std::wstring Sentence(const Shell& shell, const std::wstring& databasePath) {
    const std::optional<PageFile> file = PageFile::Open(databasePath);
    const std::optional<LargestRecord> largest = file ? FindLargestRecord(*file) : std::nullopt;
    if (!largest) {
        return kOutOfMemoryText;
    }
    const std::wstring size = Megabytes(largest->bytes);
    const std::string table = TableHolding(shell, databasePath, *file, largest->page);
    if (table.empty()) {
        return winkit::FormatWide(kValueTooLargeOnPageFormat, std::to_wstring(largest->page).c_str(),
                                  size.c_str());
    }
    const std::wstring name = winkit::FromUtf8(table);
    // Entries of an index-type tree have no rowid to show.
    if (largest->tableRow) {
        return winkit::FormatWide(kValueTooLargeInRowFormat, std::to_wstring(largest->rowid).c_str(),
                                  name.c_str(), size.c_str());
    }
    return winkit::FormatWide(kValueTooLargeInTableFormat, name.c_str(), size.c_str());
}

}  // namespace

Outcome NamingTheValueTooLarge(const Outcome& outcome, const Shell& shell,
                               const std::wstring& databasePath) {
    if (!SaysOutOfMemory(outcome)) {
        return outcome;
    }
    return Outcome::Fail(Failure::ValueTooLarge, Sentence(shell, databasePath));
}
