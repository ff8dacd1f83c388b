/*
 * Judges whether a -wal fits the database beside it by comparing the pages in its current frames
 * with the file's own. Page 1 is asked first, because its schema can settle the matter; only
 * without an answer there are page sizes and page kinds compared, and those lead at most to doubt.
 * ReadWalFit first rules out a log that is absent or has no magic number, then translates the
 * verdict.
 */
#include "WalBelonging.h"

#include <map>

#include "BtreeFormat.h"
#include "DatabaseHeader.h"
#include "PageOneSchema.h"
#include "PositionedRead.h"
#include "WalFrames.h"

namespace {

// Whether the page is an index page (1), a table page (0), or neither (-1).
int KindOf(const std::string& page, long long number) {
    // On page 1 the b-tree header comes after the 100 bytes of the database header.
    btree::Page parsed;
    if (!btree::ParsePage(reinterpret_cast<const unsigned char*>(page.data()), page.size(),
                          page.size(), number == 1 ? 100 : 0, parsed)) {
        return -1;
    }
    return btree::IsIndexPage(parsed.type) ? 1 : 0;
}

}  // namespace

WalVerdict JudgeWalByItsPages(const std::wstring& databasePath) {
    const std::wstring walPath = databasePath + L"-wal";
    const WalContents wal = ReadWalFrames(walPath);
    if (!wal.valid) {
        return WalVerdict::Belongs;
    }
    // What SQLite would read: the newest current frame of each page.
    std::map<std::uint32_t, long long> newest;
    for (const WalFrame& frame : wal.frames) {
        if (frame.current) {
            // ReadWalFrames sorts the youngest frame first and emplace keeps the first entry of a
            // page, so older images do not replace it.
            newest.emplace(frame.page, frame.offset);
        }
    }
    std::string ours(wal.pageSize, '\0');
    std::string theirs(wal.pageSize, '\0');
    auto pageOne = newest.find(1);
    if (pageOne != newest.end() && ReadAt(walPath, pageOne->second, theirs)) {
        // The file's own page 1 as SQLite would read it beside this log: in the log's page size.
        if (!ReadAt(databasePath, 0, ours)) {
            // A failed read may leave part of a page behind; zeros stand for no page at all.
            ours.assign(wal.pageSize, '\0');
        }
        if (DefinesAnotherSchema(ours, theirs)) {
            return WalVerdict::Foreign;
        }
        if (!TablesOnPageOne(theirs).empty()) {
            return WalVerdict::Belongs;
        }
    }
    const std::optional<DatabaseHeader> header = ReadDatabaseHeader(databasePath);
    if (!header) {
        // The file's own header is damaged: nothing to compare with.
        return WalVerdict::Belongs;
    }
    if (header->pageSize != wal.pageSize) {
        return WalVerdict::InDoubt;
    }
    long long compared = 0;
    long long clashing = 0;
    for (const auto& [page, offset] : newest) {
        // Pages that either side cannot supply, such as those the log adds past the file's end,
        // are left out of the count.
        if (page == 1 ||
            !ReadAt(databasePath, (static_cast<long long>(page) - 1) * wal.pageSize, ours) ||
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
    // One clash is never enough, and half is not a majority: 2 of 3 bring doubt, 2 of 4 do not.
    return clashing >= 2 && 2 * clashing > compared ? WalVerdict::InDoubt : WalVerdict::Belongs;
}

WalFit ReadWalFit(const std::wstring& databasePath) {
    const std::wstring walPath = databasePath + L"-wal";
    // One byte tells an absent or empty log from one too short for its magic number.
    std::string first(1, '\0');
    if (!ReadAt(walPath, 0, first)) {
        return WalFit::NoLog;
    }
    std::string magic(4, '\0');
    if (!ReadAt(walPath, 0, magic) ||
        !IsWalMagic(btree::Big32(reinterpret_cast<const unsigned char*>(magic.data())))) {
        return WalFit::NotALog;
    }
    switch (JudgeWalByItsPages(databasePath)) {
    case WalVerdict::Foreign:
        return WalFit::AnotherDatabase;
    case WalVerdict::InDoubt:
        return WalFit::InDoubt;
    case WalVerdict::Belongs:
        break;
    }
    return WalFit::Fits;
}
