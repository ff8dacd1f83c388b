#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The page images of a rollback journal, read without SQLite. A journal holds each page as it
// was before a transaction changed it. In PERSIST mode it stays after the commit with its header
// zeroed, and behind the last transaction's images may lie those of earlier, larger ones. An
// image counts only where its checksum verifies: with the header's nonce where the header is
// there, otherwise with a nonce that at least two images in a row share (every transaction that
// changes a page also changes page 1, so none writes fewer).

struct JournalPage {
    std::uint32_t page = 0;
    long long offset = 0;  // where its image starts in the journal
    long long age = 0;     // 0 for the images of the last transaction, more for older ones
};

// Images of the given page size, newest first; none where the journal cannot be read.
std::vector<JournalPage> ReadJournalPages(const std::wstring& path, std::size_t pageSize);
