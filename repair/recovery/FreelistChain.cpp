#include "FreelistChain.h"

#include <set>

#include "repair/pages/BtreeFormat.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

namespace {

// Every byte value once, in order: the position of a one-byte blob in it is the byte's value
// plus one, which turns the raw bytes of a page into numbers in plain SQL.
std::wstring ByteTable() {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring literal = L"X'";
    for (int value = 0; value < 256; ++value) {
        literal += kDigits[value >> 4];
        literal += kDigits[value & 0x0F];
    }
    return literal + L"'";
}

// The big-endian 32-bit number at a 1-based offset of a blob column.
std::wstring BigEndian32(const std::wstring& blob, int offset) {
    std::wstring sum;
    for (int i = 0; i < 4; ++i) {
        sum += (i == 0 ? L"(" : L" + ") + std::wstring(L"(instr(b, substr(") + blob + L", " +
               std::to_wstring(offset + i) + L", 1)) - 1) * " + std::to_wstring(1LL << (24 - 8 * i));
    }
    return sum + L")";
}

// The header step, then one step per trunk page. The walk stops after as many trunk pages as
// the header says there are free pages, which every sound chain stays within.
std::wstring FreelistChainSql() {
    return L"WITH RECURSIVE bytes(b) AS (SELECT " + ByteTable() + L"),"
           L" page1(d, usable) AS (SELECT data, length(data) - (instr(b, substr(data, 21, 1)) - 1)"
           L" FROM sqlite_dbpage, bytes WHERE pgno = 1),"
           L" chain(step, page, next, count, total) AS ("
           L"SELECT 0, 1, " + BigEndian32(L"d", 33) + L", " + BigEndian32(L"d", 37) + L", " +
           BigEndian32(L"d", 37) + L" FROM page1, bytes"
           L" UNION ALL SELECT step + 1, p.pgno, " + BigEndian32(L"p.data", 1) + L", " +
           BigEndian32(L"p.data", 5) + L", total FROM chain, bytes"
           L" JOIN sqlite_dbpage AS p ON p.pgno = chain.next"
           L" WHERE chain.next > 0 AND chain.step < chain.total)"
           L" SELECT 'step', page, next, count, usable FROM chain, page1 ORDER BY step;";
}

}  // namespace

bool FreelistIsWhole(const std::vector<FreelistStep>& chain, long long usableSize) {
    if (chain.empty() || chain.front().page != 1 ||
        usableSize < static_cast<long long>(btree::kLeastUsableSize)) {
        return false;
    }
    const long long maxListed = static_cast<long long>(btree::MaxTrunkLeaves(static_cast<std::size_t>(usableSize)));
    long long accounted = 0;
    std::set<long long> visited;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const FreelistStep& trunk = chain[i];
        if (trunk.page != chain[i - 1].next || !visited.insert(trunk.page).second ||
            trunk.count < 0 || trunk.count > maxListed) {
            return false;
        }
        accounted += 1 + trunk.count;
    }
    return chain.back().next == 0 && accounted == chain.front().count;
}

bool FreelistCanBeFollowed(const Shell& shell, const std::wstring& databasePath,
                           bool tolerantSchema) {
    QueryResult result =
        Query(shell, databasePath,
              (tolerantSchema ? std::string(kTolerantSchemaSql) : std::string()) +
                  winkit::ToUtf8(FreelistChainSql()),
              Access::Writable, kMappedReading);
    if (!result.Succeeded()) {
        return false;
    }
    std::vector<FreelistStep> chain;
    long long usableSize = 0;
    // Tagged, since a tolerant reading's settings print their answers too.
    for (const std::vector<std::string>& columns : TaggedRows(result, "step")) {
        if (columns.size() != 4) {
            return false;
        }
        chain.push_back({ParseNumber(columns[0]), ParseNumber(columns[1]), ParseNumber(columns[2])});
        usableSize = ParseNumber(columns[3]);
    }
    return FreelistIsWhole(chain, usableSize);
}
