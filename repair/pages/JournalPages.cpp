#include "JournalPages.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "BtreeFormat.h"
#include "PositionedRead.h"
#include "winkit/Handle.h"

namespace {

constexpr unsigned char kMagic[] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
constexpr std::size_t kSmallestSector = 512;
constexpr std::size_t kLargestSector = 65536;

// One page record of a journal: the page's number, its image and the checksum after it.
struct Record {
    std::uint32_t page = 0;
    long long offset = 0;
    std::uint32_t nonce = 0;  // the nonce its checksum stands for
};

// The nonce with which a record's checksum verifies: SQLite adds every 200th byte of the image,
// from the end, to the nonce.
std::uint32_t NonceOf(const unsigned char* image, std::size_t pageSize, std::uint32_t checksum) {
    std::uint32_t sum = 0;
    for (long long i = static_cast<long long>(pageSize) - 200; i > 0; i -= 200) {
        sum += image[i];
    }
    return checksum - sum;
}

// The records from offset to the end of the journal (or the first that cannot be read).
std::vector<Record> ReadRecords(HANDLE journal, long long size, long long offset,
                                std::size_t pageSize) {
    std::vector<Record> records;
    const long long recordSize = static_cast<long long>(4 + pageSize + 4);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(recordSize));
    for (long long at = offset; at + recordSize <= size; at += recordSize) {
        if (!ReadAt(journal, at, bytes.data(), bytes.size())) {
            break;
        }
        const std::uint32_t page = btree::Big32(bytes.data());
        if (page == 0) {
            break;
        }
        records.push_back({page, at + 4,
                           NonceOf(bytes.data() + 4, pageSize, btree::Big32(bytes.data() + 4 + pageSize))});
    }
    return records;
}

// Records that verify without the header: runs of at least two sharing one nonce.
std::vector<Record> SharingANonce(const std::vector<Record>& records) {
    std::vector<Record> verified;
    for (std::size_t start = 0; start < records.size();) {
        std::size_t end = start + 1;
        while (end < records.size() && records[end].nonce == records[start].nonce) {
            ++end;
        }
        if (end - start >= 2) {
            verified.insert(verified.end(), records.begin() + static_cast<long long>(start),
                            records.begin() + static_cast<long long>(end));
        }
        start = end;
    }
    return verified;
}

}  // namespace

std::vector<JournalPage> ReadJournalPages(const std::wstring& path, std::size_t pageSize) {
    winkit::Handle journal(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    unsigned char header[28] = {};
    if (!journal.IsOpen() || !::GetFileSizeEx(journal.Get(), &size) ||
        !ReadAt(journal.Get(), 0, header, std::min<long long>(size.QuadPart, sizeof header))) {
        return {};
    }
    std::vector<Record> verified;
    if (size.QuadPart >= static_cast<long long>(sizeof header) &&
        std::memcmp(header, kMagic, sizeof kMagic) == 0) {
        const std::uint32_t nonce = btree::Big32(header + 12);
        const std::uint32_t sector = btree::Big32(header + 20);
        if (btree::Big32(header + 24) != pageSize || sector < kSmallestSector || sector > kLargestSector) {
            return {};
        }
        for (const Record& record : ReadRecords(journal.Get(), size.QuadPart, sector, pageSize)) {
            if (record.nonce != nonce) {
                break;
            }
            verified.push_back(record);
        }
    } else {
        // The header is gone, and with it the sector size its records start after: the size
        // under which the most of them verify is the one.
        for (std::size_t sector = kSmallestSector; sector <= kLargestSector; sector *= 2) {
            std::vector<Record> found = SharingANonce(
                ReadRecords(journal.Get(), size.QuadPart, static_cast<long long>(sector), pageSize));
            if (found.size() > verified.size()) {
                verified = found;
            }
        }
    }
    // Each transaction's images share a nonce; a run with a new one belongs to an older one.
    std::vector<JournalPage> pages;
    long long age = 0;
    for (std::size_t i = 0; i < verified.size(); ++i) {
        if (i > 0 && verified[i].nonce != verified[i - 1].nonce) {
            ++age;
        }
        pages.push_back({verified[i].page, verified[i].offset, age});
    }
    return pages;
}
