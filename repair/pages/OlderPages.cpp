/*
 * Lists superseded page images, the -wal's frames ahead of the rollback journal's, and loads an
 * image's bytes only on request. Read fills the list and opens the handles together; ReadImage
 * picks the handle by the copy's fromWal flag, so a Copy has meaning only for the object that
 * listed it.
 */
#include "OlderPages.h"

#include <windows.h>

#include <set>

#include "JournalPages.h"
#include "WalFrames.h"

namespace {

HANDLE OpenForReading(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

OlderPages OlderPages::Read(const std::wstring& walPath, const std::wstring& journalPath,
                            std::size_t pageSize) {
    OlderPages older;
    older.pageSize_ = pageSize;
    const WalContents wal = ReadWalFrames(walPath);
    // A -wal with another page size is left out whole, because ReadImage reads pageSize_ bytes for
    // every copy.
    if (wal.valid && wal.pageSize == pageSize) {
        older.wal_ = winkit::Handle(OpenForReading(walPath));
        std::set<std::uint32_t> readBySqlite;
        for (const WalFrame& frame : wal.frames) {
            // The newest current frame of a page is the copy SQLite reads; a frame newer still
            // cannot be, so only what comes after it is older.
            if (frame.current && readBySqlite.insert(frame.page).second) {
                // With two current frames of page 5, the first insert succeeds and the frame is
                // skipped; the second insert fails and that frame is listed.
                continue;
            }
            older.copies_.push_back({frame.page, true, frame.offset});
        }
    }
    const std::vector<JournalPage> journal = ReadJournalPages(journalPath, pageSize);
    if (!journal.empty()) {
        older.journal_ = winkit::Handle(OpenForReading(journalPath));
        for (const JournalPage& image : journal) {
            older.copies_.push_back({image.page, false, image.offset});
        }
    }
    return older;
}

bool OlderPages::ReadImage(const Copy& copy, std::string& bytes) const {
    const winkit::Handle& file = copy.fromWal ? wal_ : journal_;
    // Resized before the read, so after a false result the buffer holds no usable image.
    bytes.resize(pageSize_);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(copy.offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(copy.offset >> 32);
    DWORD read = 0;
    return file.IsOpen() &&
           ::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(pageSize_), &read, &at) &&
           read == pageSize_;
}
