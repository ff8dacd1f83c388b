/*
 * Finds pages that look to have been on a damaged database's freelist, for files that no longer
 * begin with SQLite's header text. ScanFreedPages reads the file front to back. DetectPageSize,
 * fed from the first read, picks the size at which the most pages pass IsWholeBtreePage. That size
 * then cuts the reads into pages, and each page after the first is tested for the shape of a
 * freelist trunk page. Page numbers run on from one read to the next, so the reads must stay in
 * order.
 */
#include "FreedPages.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "winkit/Handle.h"

namespace {

constexpr char kHeaderMagic[] = "SQLite format 3";  // with its closing zero: 16 bytes
constexpr std::size_t kSmallestPage = 512;
constexpr std::size_t kLargestPage = 65536;
// As much as page size detection looks at: a few of the largest pages.
constexpr std::size_t kDetectionBytes = 4 * kLargestPage;
constexpr DWORD kReadSize = 1 << 20;  // a whole number of pages of any size

unsigned Big16(const unsigned char* bytes) { return (bytes[0] << 8) | bytes[1]; }

unsigned long long Big32(const unsigned char* bytes) {
    return (static_cast<unsigned long long>(bytes[0]) << 24) | (bytes[1] << 16) |
           (bytes[2] << 8) | bytes[3];
}

// A varint of at most nine bytes that must end before `end`; its length, or 0.
std::size_t ReadVarint(const unsigned char* at, const unsigned char* end,
                       unsigned long long& value) {
    value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (at + i >= end) {
            return 0;
        }
        // The ninth byte gives all eight of its bits, the earlier ones seven each: 0x81 0x00 reads
        // as 1 * 128 + 0 = 128 and has length 2.
        if (i == 8) {
            value = (value << 8) | at[i];
            return 9;
        }
        value = (value << 7) | (at[i] & 0x7F);
        if ((at[i] & 0x80) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// The bytes of a payload kept on the page itself; the rest goes to overflow pages.
unsigned long long LocalPayload(unsigned long long payload, std::size_t usable, bool tableLeaf) {
    const unsigned long long maxLocal =
        tableLeaf ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const unsigned long long minLocal = (usable - 12) * 32 / 255 - 23;
    if (payload <= maxLocal) {
        return payload;
    }
    // With 4096 usable bytes a table leaf has maxLocal 4061 and minLocal 489. A payload of 5000
    // keeps 489 + 4511 % 4092 = 908 bytes and fills one overflow page with the other 4092; one of
    // 4580 would come out at 4580, too many, and so keeps 489.
    const unsigned long long local = minLocal + (payload - minLocal) % (usable - 4);
    return local <= maxLocal ? local : minLocal;
}

// The size of the cell at `offset`, or 0 when it cannot be a cell of the page.
std::size_t CellSize(const unsigned char* page, std::size_t size, std::size_t offset,
                     unsigned char type) {
    const unsigned char* end = page + size;
    const unsigned char* at = page + offset;
    std::size_t length = 0;
    if (type == 0x05 || type == 0x02) {
        length += 4;  // the child page
    }
    unsigned long long value = 0;
    std::size_t read = ReadVarint(at + length, end, value);
    if (read == 0) {
        return 0;
    }
    length += read;
    if (type == 0x05) {
        return length;  // a key only
    }
    const unsigned long long payload = value;
    if (type == 0x0D) {
        read = ReadVarint(at + length, end, value);  // the rowid
        if (read == 0) {
            return 0;
        }
        length += read;
    }
    const unsigned long long local = LocalPayload(payload, size, type == 0x0D);
    length += static_cast<std::size_t>(local) + (local < payload ? 4 : 0);
    // SQLite never makes a cell smaller than four bytes.
    return std::max<std::size_t>(length, 4);
}

}  // namespace

// Whole means that fragments, free blocks and cells fill the content area exactly once. On a
// 512-byte page with content from 500, two cells of 6 bytes and nothing else give 12 = 512 - 500.
bool IsWholeBtreePage(const unsigned char* page, std::size_t size) {
    const unsigned char type = page[0];
    if (type != 0x02 && type != 0x05 && type != 0x0A && type != 0x0D) {
        return false;
    }
    const std::size_t header = type == 0x02 || type == 0x05 ? 12 : 8;
    std::size_t freeBlock = Big16(page + 1);
    const std::size_t cells = Big16(page + 3);
    std::size_t content = Big16(page + 5);
    // The two-byte field cannot hold 65536 and stores it as 0; on a smaller page the next check
    // then refuses it.
    if (content == 0) {
        content = 65536;
    }
    if (content > size || header + 2 * cells > content) {
        return false;
    }
    std::vector<bool> used(size, false);
    std::size_t accounted = page[7];  // fragments
    // Marks bytes as taken and refuses a byte taken twice. A length of 0, which CellSize gives for
    // an impossible cell, is refused too.
    auto claim = [&](std::size_t from, std::size_t length) {
        if (from < content || length == 0 || from + length > size) {
            return false;
        }
        for (std::size_t i = from; i < from + length; ++i) {
            if (used[i]) {
                return false;
            }
            used[i] = true;
        }
        accounted += length;
        return true;
    };
    // Free blocks must come in rising order, so garbage links cannot keep the loop running
    // forever, and four bytes must fit for the next link and the length.
    for (std::size_t last = 0; freeBlock != 0; last = freeBlock, freeBlock = Big16(page + last)) {
        if (freeBlock <= last || freeBlock + 4 > size) {
            return false;
        }
        if (!claim(freeBlock, Big16(page + freeBlock + 2))) {
            return false;
        }
    }
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t offset = Big16(page + header + 2 * i);
        if (offset < content || offset >= size) {
            return false;
        }
        if (!claim(offset, CellSize(page, size, offset, type))) {
            return false;
        }
    }
    return accounted == size - content;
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
        // Only a higher count wins, so a tie goes to the smaller size; 0 is left when no page
        // passed.
        if (count > bestCount) {
            best = static_cast<long long>(size);
            bestCount = count;
        }
    }
    return best;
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
    const long long pageCount = fileSize.QuadPart / static_cast<long long>(pageSize);
    // A trunk page's first two 32-bit numbers are the next trunk and the count, which leaves 1022
    // leaf slots on a 4096-byte page.
    const unsigned long long mostListed = pageSize / 4 - 2;
    std::set<long long> freed;
    long long pageNumber = 1;
    for (;;) {
        for (std::size_t offset = 0; offset + pageSize <= read; offset += pageSize, ++pageNumber) {
            const unsigned char* page = buffer.data() + offset;
            const unsigned long long next = Big32(page);
            const unsigned long long listed = Big32(page + 4);
            // A next of 0 ends a chain and is let through. A b-tree page starts with a byte of 2
            // or more, so its first number is at least 33,554,432 and falls outside a file with
            // fewer pages.
            if (pageNumber == 1 || next > static_cast<unsigned long long>(pageCount) ||
                next == static_cast<unsigned long long>(pageNumber) || listed > mostListed) {
                continue;
            }
            std::vector<long long> leaves;
            for (unsigned long long i = 0; i < listed; ++i) {
                const long long leaf = static_cast<long long>(Big32(page + 8 + 4 * i));
                if (leaf < 2 || leaf > pageCount || leaf == pageNumber) {
                    break;
                }
                leaves.push_back(leaf);
            }
            // One impossible leaf number ends the loop early, and the page then counts for
            // nothing.
            if (leaves.size() == listed) {
                freed.insert(pageNumber);
                freed.insert(leaves.begin(), leaves.end());
            }
        }
        if (!readNext(read)) {
            // The result is filled in only after the last read, so a failure here reports no
            // partial list.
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
