/*
 * Cuts single pages out of a 4096-byte-page database file and turns them into rowids or decoded
 * index records that a test can hold against a result. A page that does not parse gives an empty
 * list, not an error, so a test that expects entries has to check that there are some. The other
 * helpers read a count out of a result box's text and pick leaf pages by position.
 */
#include "EvidenceFixture.h"

#include <regex>

#include "PageEdit.h"
#include "repair/pages/BtreeFormat.h"

namespace testing_support {

namespace {

constexpr std::size_t kPageSize = 4096;

// Pages count from 1: page 3 starts at byte 8192.
std::string PageBytes(const std::filesystem::path& file, long long page) {
    return ReadFileBytes(file).substr(static_cast<std::size_t>(page - 1) * kPageSize, kPageSize);
}

}  // namespace

std::vector<std::vector<RecordField>> EntriesOn(const std::filesystem::path& file, long long page) {
    const std::string bytes = PageBytes(file, page);
    btree::Page parsed;
    std::vector<std::vector<RecordField>> entries;
    if (!btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()), kPageSize,
                          kPageSize, 0, parsed)) {
        return entries;
    }
    for (const btree::Cell& cell : parsed.cells) {
        std::vector<RecordField> fields;
        // A record that runs on into overflow pages is only partly here, so it is left out, as is
        // one that does not decode; the list can be shorter than the page's cell count.
        if (cell.overflow == 0 &&
            DecodeRecord(bytes.substr(cell.payloadOffset, cell.localSize), cell.localSize, fields)) {
            entries.push_back(fields);
        }
    }
    return entries;
}

std::vector<long long> RowidsOnTablePage(const std::filesystem::path& file, long long page) {
    const std::string bytes = PageBytes(file, page);
    btree::Page parsed;
    std::vector<long long> rowids;
    if (btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()), kPageSize, kPageSize,
                         0, parsed)) {
        for (const btree::Cell& cell : parsed.cells) {
            rowids.push_back(cell.rowid);
        }
    }
    return rowids;
}

long long BoxCount(const std::wstring& box, const std::wstring& line) {
    std::wsmatch match;
    // The line goes into the pattern unescaped, so regex characters in it act as such. "12 records
    // could not be recovered" gives 12.
    if (std::regex_search(box, match, std::wregex(L"(\\d+) " + line))) {
        return std::stoll(match[1].str());
    }
    return 0;
}

std::vector<long long> EvidenceFixture::LeavesOf(const std::string& table,
                                                 const std::vector<std::size_t>& positions) {
    const std::vector<long long> all = PagesOf(input_, table, "leaf");
    std::vector<long long> picked;
    for (std::size_t position : positions) {
        // at() throws when the table has too few leaves, so the test stops there.
        picked.push_back(all.at(position));
    }
    return picked;
}

}  // namespace testing_support
