#pragma once

#include <string>
#include <vector>

// The freelist starts in the file's header. When the first page is lost, recovery cannot skip
// the free pages, and the rows of deleted records on them come back as lost rows that look
// like any other. The free pages can still be told from the pages themselves: every one is
// either a trunk page of the list (the next trunk page, a count, the pages it lists) or a page
// that a trunk page lists.

// What a scan of a file without its header found.
struct FreedPageScan {
    enum class Result {
        HeaderIntact,  // the file has its header: its own freelist is the one to follow
        Found,         // the header is lost; pages holds every page the trunk pages name
        Unknown,       // the header is lost and the pages cannot be told apart (or not read)
    };
    Result result = Result::Unknown;
    long long pageSize = 0;
    std::vector<long long> pages;  // ascending, the trunk pages themselves included
};

// Reads the database file itself, without SQLite. For private copies, which nothing else
// writes.
FreedPageScan ScanFreedPages(const std::wstring& databasePath);

// The page size of a file whose header is lost: the size at which the most pages among the
// first bytes are whole b-tree pages, every byte of each accounted for; 0 when none is.
long long DetectPageSize(const std::string& firstBytes);

// Whether the page has the shape of a freelist trunk page: the next trunk page and the pages it
// lists all lie inside the file, and no more are listed than fit. leaves receives those listed.
bool ReadTrunkListing(const unsigned char* page, std::size_t pageSize, long long pageNumber,
                      long long pageCount, std::vector<long long>& leaves);

// Whether the bytes form one whole b-tree page: a known page type, cells and free blocks that
// lie inside the page without overlapping, and with the fragments exactly fill its content area.
bool IsWholeBtreePage(const unsigned char* page, std::size_t size);
