#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The form of SQLite's b-tree pages on disk, read without SQLite. Every read stays inside the
// page it is given, so any bytes at all may be handed in: a damaged file holds whatever a crash
// or a bad disk left.
namespace btree {

enum class PageType : unsigned char {
    IndexInterior = 0x02,
    TableInterior = 0x05,
    IndexLeaf = 0x0A,
    TableLeaf = 0x0D,
};

inline bool IsIndexPage(PageType type) {
    return type == PageType::IndexInterior || type == PageType::IndexLeaf;
}
inline bool IsInteriorPage(PageType type) {
    return type == PageType::IndexInterior || type == PageType::TableInterior;
}

inline unsigned Big16(const unsigned char* bytes) { return (bytes[0] << 8) | bytes[1]; }
inline std::uint32_t Big32(const unsigned char* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The fewest bytes of a page that b-tree content may use: SQLite refuses a file whose pages
// reserve more than their size less this.
inline constexpr std::size_t kLeastUsableSize = 480;

// A varint of at most nine bytes that must end before `end`; its length, or 0.
std::size_t ReadVarint(const unsigned char* at, const unsigned char* end, std::uint64_t& value);

// One cell as the page holds it.
struct Cell {
    std::size_t offset = 0;         // where the cell starts on the page (an interior cell's child)
    std::uint32_t child = 0;        // interior pages: the page of the keys before this cell
    std::int64_t rowid = 0;         // table pages: the row's key
    std::uint64_t payloadSize = 0;  // every kind but table interior cells, which have none
    std::size_t payloadOffset = 0;  // where the payload starts on the page
    std::size_t localSize = 0;      // how much of it the page holds
    std::uint32_t overflow = 0;     // the first page of the rest, or 0
};

struct Page {
    PageType type = PageType::TableLeaf;
    std::uint32_t rightChild = 0;  // interior pages: the page of the keys after the last cell
    std::vector<Cell> cells;       // in key order, as the cell pointer array lists them
};

// Parses a b-tree page whose content area is exactly filled by its cells, free blocks and
// fragments, none overlapping; false for any other bytes. headerOffset is 100 on page 1, where
// the file header comes first; usableSize leaves out the bytes a file reserves at each page end.
bool ParsePage(const unsigned char* page, std::size_t pageSize, std::size_t usableSize,
               std::size_t headerOffset, Page& parsed);

// A child of an interior page, and where on the page its number stands.
struct ChildPointer {
    std::uint32_t page = 0;
    std::size_t at = 0;
};

// The children of a page in key order: the page of the keys before each cell, then the right-most
// page. None for a leaf. headerOffset as for ParsePage.
std::vector<ChildPointer> ChildPointers(const Page& page, std::size_t headerOffset);

// The most leaf pages one freelist trunk page can list, by SQLite's own check: the rest of its
// usable bytes after the next trunk's number and the count.
inline std::uint64_t MaxTrunkLeaves(std::size_t usableSize) { return usableSize / 4 - 2; }

// How many overflow pages hold the part of a payload that its page does not.
std::uint64_t OverflowPageCount(std::uint64_t payloadSize, std::size_t localSize,
                                std::size_t usableSize);

}  // namespace btree
