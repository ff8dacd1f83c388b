/*
 * Decodes a b-tree page into its cells and child pointers, and refuses one whose bytes do not add
 * up. ParsePage checks the header, then marks free blocks and cells in one map of used bytes;
 * ReadCell supplies a cell's fields and size through ReadVarint and LocalPayload. ChildPointers
 * and OverflowPageCount work on what a successful parse gave. A refused page can leave the Page
 * partly filled, so its contents count only after true.
 */
#include "BtreeFormat.h"

#include <algorithm>

namespace btree {

namespace {

bool IsPageType(unsigned char type) {
    return type == 0x02 || type == 0x05 || type == 0x0A || type == 0x0D;
}

// The bytes of a payload kept on the page itself, as SQLite splits it.
std::uint64_t LocalPayload(std::uint64_t payload, std::size_t usable, bool tableLeaf) {
    // With 4096 usable bytes a table leaf keeps up to 4061 bytes and an index page up to 1002; the
    // least kept on a spill is 489.
    const std::uint64_t maxLocal = tableLeaf ? usable - 35 : (usable - 12) * 64 / 255 - 23;
    const std::uint64_t minLocal = (usable - 12) * 32 / 255 - 23;
    if (payload <= maxLocal) {
        return payload;
    }
    // Sized so that the last overflow page is filled where possible: 5000 bytes on a table leaf
    // keep 489 + 4511 % 4092 = 908, and the other 4092 fill one overflow page.
    const std::uint64_t local = minLocal + (payload - minLocal) % (usable - 4);
    return local <= maxLocal ? local : minLocal;
}

// Reads the cell at `offset`; its size on the page, or 0 when it cannot be a cell there.
std::size_t ReadCell(const unsigned char* page, std::size_t usable, std::size_t offset,
                     PageType type, Cell& cell) {
    const unsigned char* end = page + usable;
    const unsigned char* at = page + offset;
    std::size_t length = 0;
    if (IsInteriorPage(type)) {
        if (offset + 4 > usable) {
            return 0;
        }
        cell.child = Big32(at);
        length = 4;
    }
    std::uint64_t value = 0;
    std::size_t read = ReadVarint(at + length, end, value);
    if (read == 0) {
        return 0;
    }
    length += read;
    if (type == PageType::TableInterior) {
        cell.rowid = static_cast<std::int64_t>(value);
        return std::max<std::size_t>(length, 4);
    }
    cell.payloadSize = value;
    if (type == PageType::TableLeaf) {
        read = ReadVarint(at + length, end, value);
        if (read == 0) {
            return 0;
        }
        cell.rowid = static_cast<std::int64_t>(value);
        length += read;
    }
    const std::uint64_t local = LocalPayload(cell.payloadSize, usable, type == PageType::TableLeaf);
    cell.payloadOffset = offset + length;
    cell.localSize = static_cast<std::size_t>(local);
    length += cell.localSize;
    if (local < cell.payloadSize) {
        if (offset + length + 4 > usable) {
            return 0;
        }
        cell.overflow = Big32(page + offset + length);
        length += 4;
    }
    if (offset + length > usable) {
        return 0;
    }
    // SQLite never makes a cell smaller than four bytes.
    return std::max<std::size_t>(length, 4);
}

}  // namespace

std::size_t ReadVarint(const unsigned char* at, const unsigned char* end, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (at + i >= end) {
            return 0;
        }
        // The ninth byte gives all eight bits and has no continuation flag: 8 * 7 + 8 = 64.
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

bool ParsePage(const unsigned char* page, std::size_t pageSize, std::size_t usableSize,
               std::size_t headerOffset, Page& parsed) {
    // Twelve bytes are asked for even on a leaf, whose header has eight, so the right child can be
    // read without another test.
    if (usableSize > pageSize || usableSize < kLeastUsableSize || headerOffset + 12 > usableSize) {
        return false;
    }
    const unsigned char* header = page + headerOffset;
    if (!IsPageType(header[0])) {
        return false;
    }
    parsed.type = static_cast<PageType>(header[0]);
    parsed.cells.clear();
    const bool interior = IsInteriorPage(parsed.type);
    const std::size_t pointers = headerOffset + (interior ? 12 : 8);
    std::size_t freeBlock = Big16(header + 1);
    const std::size_t cellCount = Big16(header + 3);
    std::size_t content = Big16(header + 5);
    if (content == 0) {
        content = 65536;
    }
    // Keeps the cell pointer array below the content area, which also bounds the reads of it
    // further down.
    if (content > usableSize || pointers + 2 * cellCount > content) {
        return false;
    }
    parsed.rightChild = interior ? Big32(header + 8) : 0;
    std::vector<bool> used(usableSize, false);
    std::size_t accounted = header[7];  // fragments
    // Takes a range for one owner. Length 0 is refused because ReadCell returns it for a failed
    // cell, and an overlap because the same bytes would be counted twice.
    auto claim = [&](std::size_t from, std::size_t length) {
        if (from < content || length == 0 || from + length > usableSize) {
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
    // Offsets must rise strictly, so a chain that loops back ends in a refusal and not an endless
    // walk.
    for (std::size_t last = 0; freeBlock != 0; last = freeBlock, freeBlock = Big16(page + last)) {
        if (freeBlock <= last || freeBlock + 4 > usableSize ||
            !claim(freeBlock, Big16(page + freeBlock + 2))) {
            return false;
        }
    }
    parsed.cells.reserve(cellCount);
    for (std::size_t i = 0; i < cellCount; ++i) {
        const std::size_t offset = Big16(page + pointers + 2 * i);
        Cell cell;
        cell.offset = offset;
        if (offset < content || offset >= usableSize) {
            return false;
        }
        const std::size_t size = ReadCell(page, usableSize, offset, parsed.type, cell);
        if (!claim(offset, size)) {
            return false;
        }
        parsed.cells.push_back(cell);
    }
    // Claimed ranges never overlap, so equal totals mean that the bytes no cell or free block
    // covers are exactly as many as the header's fragment count.
    return accounted == usableSize - content;
}

std::uint64_t OverflowPageCount(std::uint64_t payloadSize, std::size_t localSize,
                                std::size_t usableSize) {
    if (payloadSize <= localSize || usableSize <= 4) {
        return 0;
    }
    const std::uint64_t rest = payloadSize - localSize;
    // Rounds up: with 4096 usable bytes each overflow page carries 4092 after its link, so 4092
    // bytes left need one page and 4093 need two.
    return (rest + usableSize - 5) / (usableSize - 4);
}

std::vector<ChildPointer> ChildPointers(const Page& page, std::size_t headerOffset) {
    std::vector<ChildPointer> children;
    if (!IsInteriorPage(page.type)) {
        return children;
    }
    for (const Cell& cell : page.cells) {
        // An interior cell begins with its child's number, so the cell's offset is also where that
        // number stands.
        children.push_back({cell.child, cell.offset});
    }
    children.push_back({page.rightChild, headerOffset + 8});
    return children;
}

}  // namespace btree
