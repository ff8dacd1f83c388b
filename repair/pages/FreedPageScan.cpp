/*
 * Finds the free pages of a database whose first page is lost, by looking at the shape of its
 * pages. ScanFreedPages stops early if the header is still there; otherwise DetectPageSize settles
 * a page size from the first read, and ReadTrunkListing is tried on each page from the second on.
 * One set gathers the trunk pages and those they list, which makes the result ascending and free
 * of repeats. A failed open or read, or no page size found, leaves the result Unknown.
 */
#include "FreedPageScan.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "BtreeFormat.h"
#include "winkit/Handle.h"

namespace {

constexpr char kHeaderMagic[] = "SQLite format 3";  // with its closing zero: 16 bytes
constexpr std::size_t kSmallestPage = 512;
constexpr std::size_t kLargestPage = 65536;
// As much as page size detection looks at: a few of the largest pages.
constexpr std::size_t kDetectionBytes = 4 * kLargestPage;
constexpr DWORD kReadSize = 1 << 20;  // a whole number of pages of any size

}  // namespace

bool IsWholeBtreePage(const unsigned char* page, std::size_t size) {
    btree::Page parsed;
    // No count of reserved bytes is passed in, so the whole page is taken as usable.
    return btree::ParsePage(page, size, size, 0, parsed);
}

long long DetectPageSize(const std::string& firstBytes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(firstBytes.data());
    long long best = 0;
    std::size_t bestCount = 0;
    for (std::size_t size = kSmallestPage; size <= kLargestPage; size *= 2) {
        std::size_t count = 0;
        // The first page is where the damage is; it never counts.
        for (std::size_t offset = size; offset + size <= firstBytes.size(); offset += size) {
            count += IsWholeBtreePage(bytes + offset, size) ? 1 : 0;
        }
        // Only a higher count wins, so a tie goes to the smaller size and no match leaves 0.
        if (count > bestCount) {
            best = static_cast<long long>(size);
            bestCount = count;
        }
    }
    return best;
}

bool ReadTrunkListing(const unsigned char* page, std::size_t pageSize, long long pageNumber,
                      long long pageCount, std::vector<long long>& leaves) {
    leaves.clear();
    const long long next = btree::Big32(page);
    const unsigned long long listed = btree::Big32(page + 4);
    // The header that tells how many bytes each page reserves is lost: the whole page bounds
    // the usable part from above.
    if (next > pageCount || next == pageNumber || listed > btree::MaxTrunkLeaves(pageSize)) {
        return false;
    }
    // The count tested above keeps the last entry on the page: 512 bytes allow 512 / 4 - 2 = 126
    // entries, the last at offset 508.
    for (unsigned long long i = 0; i < listed; ++i) {
        const long long leaf = btree::Big32(page + 8 + 4 * i);
        if (leaf < 2 || leaf > pageCount || leaf == pageNumber) {
            return false;
        }
        leaves.push_back(leaf);
    }
    return true;
}

FreedPageScan ScanFreedPages(const std::wstring& databasePath) {
    FreedPageScan scan;
    winkit::Handle file(::CreateFileW(databasePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    LARGE_INTEGER fileSize{};
    if (!file.IsOpen() || !::GetFileSizeEx(file.Get(), &fileSize)) {
        return scan;
    }
    std::vector<unsigned char> buffer(kReadSize);
    auto readNext = [&](DWORD& read) {
        return ::ReadFile(file.Get(), buffer.data(), kReadSize, &read, nullptr) != FALSE;
    };
    // This first block serves the header test and the size detection, and is then scanned in the
    // loop's first round, which is why the loop reads only at its end.
    DWORD read = 0;
    if (!readNext(read)) {
        return scan;
    }
    if (read >= sizeof(kHeaderMagic) &&
        std::equal(kHeaderMagic, kHeaderMagic + sizeof(kHeaderMagic), buffer.begin())) {
        scan.result = FreedPageScan::Result::HeaderIntact;
        return scan;
    }
    const std::size_t pageSize = static_cast<std::size_t>(DetectPageSize(
        std::string(buffer.begin(), buffer.begin() + std::min<std::size_t>(read, kDetectionBytes))));
    if (pageSize == 0) {
        return scan;
    }
    // A partial page at the end of the file is not counted.
    const long long pageCount = fileSize.QuadPart / static_cast<long long>(pageSize);
    std::set<long long> freed;
    long long pageNumber = 1;
    for (;;) {
        for (std::size_t offset = 0; offset + pageSize <= read; offset += pageSize, ++pageNumber) {
            std::vector<long long> leaves;
            if (pageNumber != 1 && ReadTrunkListing(buffer.data() + offset, pageSize, pageNumber,
                                                    pageCount, leaves)) {
                freed.insert(pageNumber);
                freed.insert(leaves.begin(), leaves.end());
            }
        }
        // A read that fails midway gives up the pages found so far, since the list would be
        // incomplete.
        if (!readNext(read)) {
            return scan;
        }
        if (read == 0) {
            break;
        }
    }
    scan.result = FreedPageScan::Result::Found;
    scan.pageSize = static_cast<long long>(pageSize);
    scan.pages.assign(freed.begin(), freed.end());
    return scan;
}
