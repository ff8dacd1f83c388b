/*
 * Judges whether the rollback journal beside a database belongs to it. ReadJournalFit checks the
 * journal's header, then looks among its verified pages for an image of page 1 of age 0 and
 * compares that with the database's own. Without a usable image, or with a page size out of range,
 * the answer is InDoubt.
 */
#include "JournalBelonging.h"

#include <cstring>

#include "BtreeFormat.h"
#include "JournalPages.h"
#include "PageOneSchema.h"
#include "PositionedRead.h"

namespace {

constexpr unsigned char kJournalMagic[] = {0xD9, 0xD5, 0x05, 0xF9, 0x20, 0xA1, 0x63, 0xD7};
constexpr std::size_t kJournalHeaderSize = 28;

}  // namespace

JournalFit ReadJournalFit(const std::wstring& databasePath) {
    const std::wstring journalPath = databasePath + L"-journal";
    std::string header(kJournalHeaderSize, '\0');
    if (!ReadAt(journalPath, 0, header) ||
        std::memcmp(header.data(), kJournalMagic, sizeof kJournalMagic) != 0) {
        return JournalFit::NoHotJournal;
    }
    const std::size_t pageSize =
        btree::Big32(reinterpret_cast<const unsigned char*>(header.data()) + 24);
    // Tested before the size is used to step through the records and to size the buffers.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        return JournalFit::InDoubt;
    }
    for (const JournalPage& image : ReadJournalPages(journalPath, pageSize)) {
        if (image.page != 1 || image.age != 0) {
            continue;
        }
        std::string theirs(pageSize, '\0');
        std::string ours(pageSize, '\0');
        if (!ReadAt(journalPath, image.offset, theirs)) {
            break;
        }
        // A database whose page 1 cannot be read still gets an answer: zeros take its place in the
        // comparison.
        if (!ReadAt(databasePath, 0, ours)) {
            ours.assign(pageSize, '\0');
        }
        if (DefinesAnotherSchema(ours, theirs)) {
            return JournalFit::AnotherDatabase;
        }
        // The collection's page 1 as it was before the transaction, whatever it held then (no
        // table at all, for a transaction that made them): rolled back, as SQLite does.
        if (IsPageOne(theirs)) {
            return JournalFit::Fits;
        }
        break;
    }
    return JournalFit::InDoubt;
}
