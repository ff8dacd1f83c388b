/*
 * Shrinks a database file in place by moving pages from its tail into free pages nearer the front.
 * PageMap gives each page one state and, for a page in use, the one place that points to it: the
 * locking page is reserved first, then the freelist is walked, then the schema tree on page 1,
 * then the trees it names. Nothing is written until that map is whole and PlanMoves has paired the
 * pages with holes. WriteMoves then copies and patches through PageIo, and the cut comes last,
 * when no page in use is left beyond the new end.
 */
#include "FreePageRemoval.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/DatabaseHeader.h"
#include "repair/pages/RecordFormat.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/Handle.h"

namespace {

// SQLite never uses the page that holds the byte at 1 GiB: its locks live there.
constexpr long long kLockByteOffset = 0x40000000;

// Where a page number is written: on a page, at an offset, in so many bytes.
struct Pointer {
    // Stays 0 where nothing points to the page: page 1, which never moves, and free or reserved
    // pages.
    std::uint32_t page = 0;
    // Counted from the start of the page, on page 1 too, where the database header takes the first
    // 100 bytes.
    std::uint32_t offset = 0;
    // 4 for child and overflow pointers, 1 to 4 for a root page, as wide as the schema record
    // stores it.
    std::uint8_t width = 0;
};

struct Patch {
    std::uint32_t offset = 0;
    std::uint8_t width = 0;
    std::uint32_t value = 0;
};

// A page left Unknown stops the whole removal. Reserved is the locking page, which is neither a
// hole nor a mover.
enum class PageState : unsigned char { Unknown, Live, Free, Reserved };

class PageIo {
public:
    PageIo(HANDLE file, std::size_t pageSize) : file_(file), pageSize_(pageSize) {}

    bool Read(std::uint32_t page, std::string& bytes) const {
        bytes.resize(pageSize_);
        DWORD done = 0;
        OVERLAPPED at = At(page);
        // A short read counts as a failure, so no caller works on a half-filled page.
        return ::ReadFile(file_, bytes.data(), static_cast<DWORD>(pageSize_), &done, &at) &&
               done == pageSize_;
    }
    bool Write(std::uint32_t page, const std::string& bytes) const {
        DWORD done = 0;
        OVERLAPPED at = At(page);
        return ::WriteFile(file_, bytes.data(), static_cast<DWORD>(pageSize_), &done, &at) &&
               done == pageSize_;
    }

private:
    OVERLAPPED At(std::uint32_t page) const {
        // Pages count from 1, so page 1 lies at offset 0. With 4096-byte pages, page 1048577
        // starts at 4294967296, which splits into Offset 0 and OffsetHigh 1.
        const long long offset = (static_cast<long long>(page) - 1) * static_cast<long long>(pageSize_);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return at;
    }

    // Borrowed: RemoveFreePages owns the handle and keeps it open while this is used.
    HANDLE file_;
    std::size_t pageSize_;
};

// Every page of the file: whether it is in use or free, and for a page in use the one place
// that points to it.
class PageMap {
public:
    // One slot more than there are pages, so that a page number is its own index; slot 0 is
    // unused.
    PageMap(const PageIo& io, std::uint32_t pageCount, std::size_t pageSize, std::size_t usable)
        : io_(io), pageSize_(pageSize), usable_(usable), state_(pageCount + 1, PageState::Unknown),
          pointedFrom_(pageCount + 1) {}

    // A page can be claimed once. A number of 0, one past the end or one already claimed spoils
    // the map for good, since a page reached twice would have a second pointer that a move leaves
    // stale.
    bool Claim(std::uint64_t page, PageState state, const Pointer& from = {}) {
        if (page < 1 || page >= state_.size() || state_[page] != PageState::Unknown) {
            whole_ = false;
            return false;
        }
        state_[page] = state;
        pointedFrom_[page] = from;
        return true;
    }

    // A tree from its root; with the schema's own tree, the roots of the others it names.
    void Walk(std::uint32_t root, const Pointer& from, std::vector<std::pair<std::uint32_t, Pointer>>* roots) {
        std::vector<std::pair<std::uint32_t, Pointer>> pending{{root, from}};
        std::string bytes;
        btree::Page parsed;
        while (!pending.empty() && whole_) {
            const auto [page, pointer] = pending.back();
            pending.pop_back();
            // Page 1 starts with the 100-byte database header, so its b-tree header comes after
            // that.
            const std::size_t header = page == 1 ? 100 : 0;
            // Claiming before reading keeps the page number in range and ends a tree that loops
            // back on itself.
            if (!Claim(page, PageState::Live, pointer) || !io_.Read(page, bytes) ||
                !btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()), pageSize_,
                                  usable_, header, parsed)) {
                whole_ = false;
                return;
            }
            for (const btree::ChildPointer& child : btree::ChildPointers(parsed, header)) {
                pending.push_back({child.page, {page, static_cast<std::uint32_t>(child.at), 4}});
            }
            for (const btree::Cell& cell : parsed.cells) {
                if (cell.overflow != 0) {
                    WalkChain(cell, page);
                }
                // Only the schema's walk passes roots; in other trees the rows are plain data and
                // name no pages.
                if (roots != nullptr && parsed.type == btree::PageType::TableLeaf) {
                    NameRoot(bytes, cell, page, *roots);
                }
            }
        }
    }

    void WalkFreelist(std::uint32_t firstTrunk, std::uint32_t count) {
        std::string bytes;
        std::uint32_t found = 0;
        for (std::uint32_t trunk = firstTrunk; trunk != 0 && whole_;) {
            if (!Claim(trunk, PageState::Free) || !io_.Read(trunk, bytes)) {
                whole_ = false;
                return;
            }
            // A trunk page holds the next trunk's number, then its count of leaves, then the leaf
            // numbers from byte 8. The count is checked before it is used to index into the page.
            const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
            const std::uint32_t leaves = btree::Big32(at + 4);
            if (leaves > btree::MaxTrunkLeaves(usable_)) {
                whole_ = false;
                return;
            }
            for (std::uint32_t i = 0; i < leaves; ++i) {
                Claim(btree::Big32(at + 8 + 4 * i), PageState::Free);
            }
            found += 1 + leaves;
            trunk = btree::Big32(at);
        }
        // The pages found must match the header's count, because PagesKept works out the new size
        // from that count.
        whole_ = whole_ && found == count;
    }

    void Reserve(std::uint64_t page) {
        if (page < state_.size()) {
            Claim(page, PageState::Reserved);
        }
    }

    bool Whole() const {
        if (!whole_) {
            return false;
        }
        // A page neither reached nor on the freelist may hold something no pointer here accounts
        // for, so one such page is enough to refuse.
        for (std::size_t page = 1; page < state_.size(); ++page) {
            if (state_[page] == PageState::Unknown) {
                return false;
            }
        }
        return true;
    }

    PageState State(std::uint32_t page) const { return state_[page]; }
    const Pointer& PointedFrom(std::uint32_t page) const { return pointedFrom_[page]; }

private:
    void WalkChain(const btree::Cell& cell, std::uint32_t page) {
        // The length comes from the payload size, not from a closing zero in the chain. With 4096
        // usable bytes, a payload of 10000 with 1816 on the page leaves 8184, two overflow pages
        // of 4092 each.
        std::uint64_t pages = btree::OverflowPageCount(cell.payloadSize, cell.localSize, usable_);
        Pointer from{page, static_cast<std::uint32_t>(cell.payloadOffset + cell.localSize), 4};
        std::uint32_t at = cell.overflow;
        std::string bytes;
        for (; pages > 0 && whole_; --pages) {
            if (!Claim(at, PageState::Live, from) || !io_.Read(at, bytes)) {
                whole_ = false;
                return;
            }
            // The next page's number is in the first 4 bytes of this one, so if the next page
            // moves, the patch goes here.
            from = {at, 0, 4};
            at = btree::Big32(reinterpret_cast<const unsigned char*>(bytes.data()));
        }
    }

    // The root page a schema entry names, where its record holds one on the page itself.
    void NameRoot(const std::string& bytes, const btree::Cell& cell, std::uint32_t page,
                  std::vector<std::pair<std::uint32_t, Pointer>>& roots) {
        const std::string local = bytes.substr(cell.payloadOffset, cell.localSize);
        std::size_t offset = 0;
        std::size_t size = 0;
        std::uint64_t serialType = 0;
        if (!FieldSpan(local, 3, offset, size, serialType)) {
            whole_ = false;
            return;
        }
        if (serialType == 0 || serialType == 8) {
            return;  // no pages: a view, a trigger, a virtual table
        }
        // Types 1 to 4 are integers of 1 to 4 bytes. Type 9 is the constant 1, which has no bytes
        // to patch, and the wider integers are refused too.
        if (serialType < 1 || serialType > 4) {
            whole_ = false;
            return;
        }
        std::uint32_t root = 0;
        // Big-endian: the bytes 01 2C give 300. A page only moves to a lower number, so its new
        // number fits the same width.
        for (std::size_t i = 0; i < size; ++i) {
            root = (root << 8) | static_cast<unsigned char>(local[offset + i]);
        }
        roots.push_back({root, {page, static_cast<std::uint32_t>(cell.payloadOffset + offset),
                                static_cast<std::uint8_t>(size)}});
    }

    const PageIo& io_;
    std::size_t pageSize_;
    std::size_t usable_;
    std::vector<PageState> state_;
    std::vector<Pointer> pointedFrom_;
    // Once false it stays false, and the walks stop early on it.
    bool whole_ = true;
};

void Apply(std::string& bytes, const std::vector<Patch>& patches) {
    for (const Patch& patch : patches) {
        for (std::uint8_t i = 0; i < patch.width; ++i) {
            // Highest byte first: 300 in width 2 is written as 01 2C.
            bytes[patch.offset + i] =
                static_cast<char>((patch.value >> (8 * (patch.width - 1 - i))) & 0xFF);
        }
    }
}

Outcome NotWritten() {
    return Outcome::Fail(Failure::RebuildFailed, L"the free pages of the new file could not be given back");
}


// The file's new page count: every page in use, and the locking page where it falls inside.
std::uint32_t PagesKept(std::uint32_t pageCount, std::uint32_t freePages, std::uint64_t lockPage) {
    // Ten pages with three free keep seven. With 4096-byte pages the locking page is 262145: of
    // 262150 pages with 3 free, 262146 are in use, and the locking page inside makes 262147. With
    // 10 free, 262139 remain and end before it.
    std::uint32_t newCount = pageCount - freePages;
    if (lockPage <= pageCount) {
        newCount -= 1;
    }
    if (lockPage <= newCount) {
        newCount += 1;
    }
    return newCount;
}

// Each page in use beyond the new end, and the free page inside it that it moves to.
struct Moves {
    std::vector<std::uint32_t> holes;
    std::vector<std::uint32_t> movers;
};

std::optional<Moves> PlanMoves(const PageMap& pages, std::uint32_t pageCount,
                               std::uint32_t newCount) {
    Moves moves;
    // With 10 pages, of which 3, 5 and 9 are free, the new count is 7: holes 3 and 5 take pages 8
    // and 10.
    for (std::uint32_t page = 1; page <= pageCount; ++page) {
        if (page <= newCount && pages.State(page) == PageState::Free) {
            moves.holes.push_back(page);
        } else if (page > newCount && pages.State(page) == PageState::Live) {
            moves.movers.push_back(page);
        }
    }
    if (moves.holes.size() != moves.movers.size()) {
        return std::nullopt;
    }
    return moves;
}

// Writes each mover into its hole and patches every pointer to it; pages beyond the new end
// are written where they moved.
bool WriteMoves(const PageIo& io, const Moves& moves,
                const std::map<std::uint32_t, std::vector<Patch>>& patches,
                std::uint32_t newCount) {
    std::string bytes;
    for (std::size_t i = 0; i < moves.movers.size(); ++i) {
        // Patches are filed under old page numbers, so a mover's own pointers are mended in memory
        // before it is written to its hole.
        auto own = patches.find(moves.movers[i]);
        if (!io.Read(moves.movers[i], bytes)) {
            return false;
        }
        if (own != patches.end()) {
            Apply(bytes, own->second);
        }
        if (!io.Write(moves.holes[i], bytes)) {
            return false;
        }
    }
    // Pages that stay are patched in place. Movers were patched above, and their old places are
    // about to be cut off.
    for (const auto& [page, list] : patches) {
        if (page > newCount) {
            continue;
        }
        if (!io.Read(page, bytes)) {
            return false;
        }
        Apply(bytes, list);
        if (!io.Write(page, bytes)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Outcome RemoveFreePages(const std::wstring& path) {
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    unsigned char header[100] = {};
    DWORD done = 0;
    // Up to the first write, whatever cannot be read or understood ends in Ok with the file
    // unchanged.
    if (!file.IsOpen() || !::GetFileSizeEx(file.Get(), &size) ||
        !::ReadFile(file.Get(), header, sizeof header, &done, nullptr) || done != sizeof header) {
        return Outcome::Ok();
    }
    const std::optional<DatabaseHeader> decoded = DecodeDatabaseHeader(header, sizeof header);
    if (!decoded) {
        return Outcome::Ok();
    }
    const std::size_t pageSize = decoded->pageSize;
    const std::uint32_t freePages = btree::Big32(header + 36);
    // A page map (auto_vacuum) or a file that is not whole pages is not ours to change.
    if (btree::Big32(header + 52) != 0 || freePages == 0 ||
        size.QuadPart % static_cast<long long>(pageSize) != 0) {
        return Outcome::Ok();
    }
    const std::uint32_t pageCount =
        static_cast<std::uint32_t>(size.QuadPart / static_cast<long long>(pageSize));
    const PageIo io(file.Get(), pageSize);
    PageMap pages(io, pageCount, pageSize, decoded->usableSize);
    const std::uint64_t lockPage = kLockByteOffset / static_cast<long long>(pageSize) + 1;
    // Reserved before the walks, so that a tree or freelist naming the locking page spoils the
    // map.
    pages.Reserve(lockPage);
    pages.WalkFreelist(btree::Big32(header + 32), freePages);
    std::vector<std::pair<std::uint32_t, Pointer>> roots;
    pages.Walk(1, {}, &roots);
    for (const auto& [root, pointer] : roots) {
        pages.Walk(root, pointer, nullptr);
    }
    const std::uint32_t newCount = PagesKept(pageCount, freePages, lockPage);
    const std::optional<Moves> moves = pages.Whole() ? PlanMoves(pages, pageCount, newCount)
                                                     : std::nullopt;
    if (!moves) {
        return Outcome::Ok();
    }
    std::map<std::uint32_t, std::vector<Patch>> patches;
    for (std::size_t i = 0; i < moves->movers.size(); ++i) {
        const Pointer& from = pages.PointedFrom(moves->movers[i]);
        patches[from.page].push_back({from.offset, from.width, moves->holes[i]});
    }
    // The header: the new size, an empty freelist, and a size SQLite trusts.
    patches[1].push_back({28, 4, newCount});
    patches[1].push_back({32, 4, 0});
    patches[1].push_back({36, 4, 0});
    // SQLite believes the page count at byte 28 only where this field equals the change counter at
    // byte 24.
    patches[1].push_back({92, 4, btree::Big32(header + 24)});
    if (!WriteMoves(io, *moves, patches, newCount)) {
        return NotWritten();
    }
    LARGE_INTEGER end{};
    // SetEndOfFile cuts at the file pointer, which the reads and writes have moved, so it is set
    // from the beginning.
    end.QuadPart = static_cast<long long>(newCount) * static_cast<long long>(pageSize);
    if (!::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get())) {
        return NotWritten();
    }
    return Outcome::Ok();
}

Outcome GiveBackFreePages(const Shell& shell, const std::wstring& path) {
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    unsigned char header[100] = {};
    DWORD done = 0;
    // Byte 52 is nonzero with either kind of auto_vacuum, byte 64 only with the incremental one. A
    // full one goes on to RemoveFreePages, which leaves it alone.
    const bool incremental = file.IsOpen() &&
                             ::ReadFile(file.Get(), header, sizeof header, &done, nullptr) &&
                             done == sizeof header && btree::Big32(header + 52) != 0 &&
                             btree::Big32(header + 64) != 0;
    // Closed first: this handle shares reading only and would block the shell's writing and the
    // exclusive open in RemoveFreePages.
    file.Close();
    if (incremental) {
        return Execute(shell, path, "PRAGMA incremental_vacuum;") ? Outcome::Ok() : NotWritten();
    }
    return RemoveFreePages(path);
}
