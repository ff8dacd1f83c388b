/*
 * Opens a database file for raw access and serves its pages by number or in one sweep. Open turns
 * away a file whose journal files still matter, then settles the page size from the header or,
 * where the magic text is gone, from the pages themselves. Page size and page count are fixed
 * there and drive each later offset: page n starts at (n - 1) * page size. Reads pass their offset
 * explicitly, so Read and ForEachPage do not depend on a shared file position.
 */
#include "PageFile.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "BtreeFormat.h"
#include "DatabaseHeader.h"
#include "FreedPageScan.h"

namespace {

constexpr char kHeaderMagic[] = "SQLite format 3";  // with its closing zero: 16 bytes
constexpr unsigned char kJournalMagic[] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
// Four pages of SQLite's largest page size, 65536 bytes.
constexpr std::size_t kDetectionBytes = 4 * 65536;
constexpr DWORD kPieceSize = 1 << 20;  // a whole number of pages of any size

bool ReadAt(HANDLE file, long long offset, void* into, DWORD size, DWORD& read) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ::ReadFile(file, into, size, &read, &at) != FALSE;
}

// A missing file gives -1, so a test for more than 0 treats it like an empty one.
long long SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        return -1;
    }
    return (static_cast<long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
}

// Whether a -journal beside the file still starts a rollback that SQLite has not made.
bool HoldsHotJournal(const std::wstring& journalPath) {
    winkit::Handle journal(::CreateFileW(journalPath.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
    if (!journal.IsOpen()) {
        return false;
    }
    unsigned char start[sizeof kJournalMagic] = {};
    DWORD read = 0;
    // A journal shorter than the magic, or one whose header was zeroed after its commit, does not
    // count as hot.
    return ReadAt(journal.Get(), 0, start, sizeof start, read) && read == sizeof start &&
           std::memcmp(start, kJournalMagic, sizeof start) == 0;
}

}  // namespace

std::optional<PageFile> PageFile::Open(const std::wstring& path) {
    if (SizeOf(path + L"-wal") > 0 || HoldsHotJournal(path + L"-journal")) {
        return std::nullopt;
    }
    PageFile pages;
    // Sharing for reading alone makes the open fail while another handle has write access, and
    // keeps new writers out as long as this handle is open, so the page count taken below stays
    // true.
    pages.file_ = winkit::Handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!pages.file_.IsOpen() || !::GetFileSizeEx(pages.file_.Get(), &size)) {
        return std::nullopt;
    }
    std::string first(static_cast<std::size_t>(std::min<long long>(size.QuadPart, kDetectionBytes)),
                      '\0');
    DWORD read = 0;
    // SQLite's smallest page is 512 bytes, so a shorter file holds no whole page.
    if (first.size() < 512 ||
        !ReadAt(pages.file_.Get(), 0, first.data(), static_cast<DWORD>(first.size()), read) ||
        read != first.size()) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const unsigned char*>(first.data());
    pages.headerIntact_ = std::memcmp(header, kHeaderMagic, sizeof kHeaderMagic) == 0;
    if (pages.headerIntact_) {
        const std::optional<DatabaseHeader> decoded = DecodeDatabaseHeader(header, first.size());
        if (!decoded) {
            // An intact magic text with fields that do not decode ends here; the page size is not
            // guessed from the pages in that case.
            return std::nullopt;
        }
        pages.pageSize_ = decoded->pageSize;
        pages.usableSize_ = decoded->usableSize;
        pages.encoding_ = decoded->encoding;
    } else {
        pages.pageSize_ = static_cast<std::size_t>(DetectPageSize(first));
        // The count of reserved bytes stands in the lost header, so the whole page is taken as
        // usable. A detected size of 0 must return before the division below.
        pages.usableSize_ = pages.pageSize_;
        if (pages.pageSize_ == 0) {
            return std::nullopt;
        }
    }
    // The division drops a partial last page: 10000 bytes at a page size of 4096 give 2 pages.
    pages.pageCount_ = size.QuadPart / static_cast<long long>(pages.pageSize_);
    return pages;
}

bool PageFile::Read(long long page, std::string& bytes) const {
    if (page < 1 || page > pageCount_) {
        return false;
    }
    bytes.resize(pageSize_);
    DWORD read = 0;
    return ReadAt(file_.Get(), (page - 1) * static_cast<long long>(pageSize_), bytes.data(),
                  static_cast<DWORD>(pageSize_), read) &&
           read == pageSize_;
}

bool PageFile::ForEachPage(
    const std::function<bool(long long page, const unsigned char* bytes)>& visit) const {
    std::vector<unsigned char> piece(std::max<std::size_t>(kPieceSize, pageSize_));
    const long long pagesPerPiece = static_cast<long long>(piece.size() / pageSize_);
    for (long long first = 1; first <= pageCount_; first += pagesPerPiece) {
        // At a page size of 4096 a piece holds 256 pages; a file of 600 pages is read from pages
        // 1, 257 and 513, the last time with 88 pages.
        const long long pages = std::min(pagesPerPiece, pageCount_ - first + 1);
        const DWORD wanted = static_cast<DWORD>(pages * static_cast<long long>(pageSize_));
        DWORD read = 0;
        if (!ReadAt(file_.Get(), (first - 1) * static_cast<long long>(pageSize_), piece.data(),
                    wanted, read) ||
            read != wanted) {
            return false;
        }
        for (long long i = 0; i < pages; ++i) {
            // The pointer is good only during the call, as the next piece overwrites the buffer.
            // Stopping early returns true, which leaves false to mean a failed read.
            if (!visit(first + i, piece.data() + i * static_cast<long long>(pageSize_))) {
                return true;
            }
        }
    }
    return true;
}
