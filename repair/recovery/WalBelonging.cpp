/*
 * Compares the -wal's frames with the database file in two steps, each able to end in a verdict.
 * Table names on both copies of page 1 come first; if they settle nothing, the kinds of the other
 * shared pages are counted. Pages that cannot be read or parsed are left out, so damage alone
 * never counts against the log. Both steps reuse the same two page-sized buffers.
 */
#include "WalBelonging.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <set>

#include "BtreeFormat.h"
#include "RecordFormat.h"
#include "WalFrames.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/Handle.h"

namespace {

constexpr char kHeaderMagic[] = "SQLite format 3";

// The size of bytes on entry is the length to read, and a shorter read, as past the end of the
// file, counts as failure.
bool ReadAt(const std::wstring& path, long long offset, std::string& bytes) {
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return file.IsOpen() &&
           ::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, &at) &&
           read == bytes.size();
}

// The names of the tables a page 1 that is the schema's only page defines, upper case; none
// where its schema goes on over other pages.
std::set<std::string> TablesOnPageOne(const std::string& page) {
    std::set<std::string> names;
    btree::Page parsed;
    if (!btree::ParsePage(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                          page.size(), 100, parsed) ||
        parsed.type != btree::PageType::TableLeaf) {
        return names;
    }
    for (const btree::Cell& cell : parsed.cells) {
        std::vector<RecordField> fields;
        // A schema row has five fields, with the kind first and the name second.
        if (DecodeRecord(page.substr(cell.payloadOffset, cell.localSize), cell.localSize, fields) &&
            fields.size() == 5 && fields[0].value.bytes == "table" &&
            fields[1].value.type == StoredValue::Type::Text) {
            names.insert(UpperAscii(fields[1].value.bytes));
        }
    }
    return names;
}

// Whether the page is an index page (1), a table page (0), or neither (-1).
int KindOf(const std::string& page, long long number) {
    btree::Page parsed;
    if (!btree::ParsePage(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                          page.size(), number == 1 ? 100 : 0, parsed)) {
        return -1;
    }
    return btree::IsIndexPage(parsed.type) ? 1 : 0;
}

}  // namespace

bool WalContradictsDatabase(const std::wstring& databasePath) {
    std::string header(100, '\0');
    // sizeof takes in the closing zero byte, so all 16 bytes of the magic are compared.
    if (!ReadAt(databasePath, 0, header) ||
        std::memcmp(header.data(), kHeaderMagic, sizeof kHeaderMagic) != 0) {
        return false;
    }
    const std::wstring walPath = databasePath + L"-wal";
    const WalContents wal = ReadWalFrames(walPath);
    unsigned pageSize = btree::Big16(reinterpret_cast<const unsigned char*>(header.data()) + 16);
    // The two-byte field cannot hold 65536, so the format stores that size as 1.
    pageSize = pageSize == 1 ? 65536 : pageSize;
    if (!wal.valid || wal.pageSize != pageSize) {
        return false;
    }
    // What SQLite would read: the newest current frame of each page.
    std::map<std::uint32_t, long long> newest;
    for (const WalFrame& frame : wal.frames) {
        if (frame.current) {
            // emplace leaves an existing entry alone: the first current frame listed for a page is
            // the one kept.
            newest.emplace(frame.page, frame.offset);
        }
    }
    std::string ours(pageSize, '\0');
    std::string theirs(pageSize, '\0');
    auto pageOne = newest.find(1);
    if (pageOne != newest.end() && ReadAt(databasePath, 0, ours) &&
        ReadAt(walPath, pageOne->second, theirs)) {
        const std::set<std::string> ourTables = TablesOnPageOne(ours);
        const std::set<std::string> theirTables = TablesOnPageOne(theirs);
        bool shared = false;
        for (const std::string& table : theirTables) {
            shared = shared || ourTables.count(table) > 0;
        }
        // An empty set means unknown, not "no tables", so both must be filled. One shared name is
        // enough to move on to the page kinds.
        if (!ourTables.empty() && !theirTables.empty() && !shared) {
            return true;
        }
    }
    long long compared = 0;
    long long clashing = 0;
    for (const auto& [page, offset] : newest) {
        // Pages count from 1: with 4096-byte pages, page 3 starts at 8192. The cast comes before
        // the multiplication so that large files do not overflow 32 bits.
        if (page == 1 || !ReadAt(databasePath, (static_cast<long long>(page) - 1) * pageSize, ours) ||
            !ReadAt(walPath, offset, theirs)) {
            continue;
        }
        const int ourKind = KindOf(ours, page);
        const int theirKind = KindOf(theirs, page);
        if (ourKind >= 0 && theirKind >= 0) {
            ++compared;
            clashing += ourKind != theirKind ? 1 : 0;
        }
    }
    // One clash is never enough, and half is not a majority: 2 of 3 gives true, 2 of 4 gives
    // false.
    return clashing >= 2 && 2 * clashing > compared;
}
