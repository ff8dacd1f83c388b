/*
 * Settles which tree owns each page by filling per-page arrays in four passes. ReadPages gathers
 * types, children, chains and free marks; MarkPointedTo, WalkTrees and ClaimChains then work from
 * those arrays without the file. The order in Build is fixed, because each pass needs what earlier
 * ones recorded. The queries only look the arrays up and turn a page down where its marks
 * conflict.
 */
#include "PageOwnership.h"

#include "BtreeFormat.h"
#include "FreedPageScan.h"

namespace {

bool FitsTree(unsigned char type, bool indexTree) {
    if (type == 0) {
        return false;
    }
    return btree::IsIndexPage(static_cast<btree::PageType>(type)) == indexTree;
}

}  // namespace

std::optional<PageOwnership> PageOwnership::Build(const PageFile& file,
                                                  const std::vector<TreeRoot>& roots) {
    PageOwnership pages;
    const long long count = file.PageCount();
    // One slot more than there are pages lets a page number serve as the index. The two start
    // arrays get another one, so that the last page's range has an end too.
    const std::size_t slots = static_cast<std::size_t>(count) + 1;
    pages.pageCount_ = count;
    pages.type_.assign(slots, 0);
    pages.free_.assign(slots, 0);
    pages.reached_.assign(slots, 0);
    pages.owner_.assign(slots, kNoTree);
    pages.seenBy_.assign(slots, kNoTree);
    pages.onChains_.assign(slots, 0);
    pages.next_.assign(slots, 0);
    pages.pointedTo_.assign(slots, 0);
    pages.childStart_.assign(slots + 1, 0);
    pages.chainStart_.assign(slots + 1, 0);
    if (!pages.ReadPages(file)) {
        return std::nullopt;
    }
    pages.MarkPointedTo();
    pages.WalkTrees(roots);
    pages.ClaimChains();
    return pages;
}

bool PageOwnership::ReadPages(const PageFile& file) {
    btree::Page parsed;
    std::vector<long long> listed;
    return file.ForEachPage([&](long long page, const unsigned char* bytes) {
        const std::size_t at = static_cast<std::size_t>(page);
        // Taken from every page, since it is not yet known which ones are overflow pages; the
        // value means something only when a chain leads here.
        next_[at] = btree::Big32(bytes);
        if (page != 1 && ReadTrunkListing(bytes, file.PageSize(), page, pageCount_, listed)) {
            free_[at] = 1;
            // A trunk page may list leaves that come before or after it, so the free marks are
            // complete only once the whole file has been read.
            for (long long leaf : listed) {
                free_[static_cast<std::size_t>(leaf)] = 1;
            }
        }
        if (btree::ParsePage(bytes, file.PageSize(), file.UsableSize(), page == 1 ? 100 : 0,
                             parsed)) {
            type_[at] = static_cast<unsigned char>(parsed.type);
            for (const btree::ChildPointer& child : btree::ChildPointers(parsed, page == 1 ? 100 : 0)) {
                children_.push_back(child.page);
            }
            for (const btree::Cell& cell : parsed.cells) {
                if (cell.overflow != 0) {
                    chainFirst_.push_back(cell.overflow);
                    chainPages_.push_back(
                        btree::OverflowPageCount(cell.payloadSize, cell.localSize, file.UsableSize()));
                }
            }
        }
        // Written for invalid pages too, which gives them an empty range. If page 1 has 3 children
        // and page 2 none, childStart_ begins 0, 0, 3, 3, and page 1 owns entries 0 to 2.
        childStart_[at + 1] = static_cast<std::uint32_t>(children_.size());
        chainStart_[at + 1] = static_cast<std::uint32_t>(chainFirst_.size());
        return true;
    });
}

void PageOwnership::MarkPointedTo() {
    for (std::size_t page = 1; page < type_.size(); ++page) {
        // Stale pointers on a freed page must not count, or they would keep a cut-off subtree from
        // starting a tree of its own.
        if (type_[page] == 0 || free_[page]) {
            continue;
        }
        for (std::uint32_t i = childStart_[page]; i < childStart_[page + 1]; ++i) {
            if (InFile(children_[i])) {
                pointedTo_[children_[i]] = 1;
            }
        }
    }
}

void PageOwnership::WalkTrees(const std::vector<TreeRoot>& roots) {
    int tree = 0;
    for (const TreeRoot& root : roots) {
        // A root outside the file still uses up its number, which keeps tree numbers equal to
        // positions in roots.
        Walk(tree++, root);
    }
    schemaTrees_ = tree;
    for (std::size_t page = 1; page < type_.size(); ++page) {
        // reached_ changes as the orphan walks go on, so it is tested anew for each page. Live
        // pages that point to each other in a ring with no way in are all pointed to, and none of
        // them starts a tree.
        if (type_[page] != 0 && !free_[page] && !pointedTo_[page] && reached_[page] == 0) {
            const TreeRoot orphan{static_cast<long long>(page),
                                  btree::IsIndexPage(static_cast<btree::PageType>(type_[page]))};
            orphans_.push_back(orphan);
            Walk(tree++, orphan);
        }
    }
}

void PageOwnership::Walk(int tree, const TreeRoot& root) {
    std::vector<std::uint64_t> pending{static_cast<std::uint64_t>(root.page)};
    while (!pending.empty()) {
        const std::uint64_t page = pending.back();
        pending.pop_back();
        if (!InFile(page)) {
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(page);
        if (seenBy_[at] == tree) {
            reached_[at] = 2;  // a cycle: the tree reaches the page twice
            continue;
        }
        seenBy_[at] = tree;
        // If tree 0 reaches page 9 and tree 3 does so later, the owner stays 0 but the count
        // becomes 2, and OwnerOf gives kNoTree.
        if (reached_[at] == 0) {
            owner_[at] = tree;
        }
        reached_[at] = reached_[at] == 0 ? 1 : 2;
        // The page has been counted by now, even if it is free, destroyed or of the wrong kind;
        // only its children are not followed. TreePointingTo relies on that count.
        if (free_[at] || !FitsTree(type_[at], root.indexTree)) {
            continue;
        }
        // Followed even where another tree got here first, so that everything below a page
        // two trees claim is claimed twice too.
        for (std::uint32_t i = childStart_[at]; i < childStart_[at + 1]; ++i) {
            pending.push_back(children_[i]);
        }
    }
}

void PageOwnership::ClaimChains() {
    std::vector<std::uint32_t> seenOnChain(next_.size(), 0);
    // Chains are numbered from 1, because 0 in seenOnChain stands for a page not yet seen.
    std::uint32_t chain = 0;
    for (std::size_t page = 1; page < type_.size(); ++page) {
        if (reached_[page] == 0 || free_[page] || type_[page] == 0) {
            continue;
        }
        for (std::uint32_t i = chainStart_[page]; i < chainStart_[page + 1]; ++i) {
            ++chain;
            std::uint64_t at = chainFirst_[i];
            // The walk ends at the length the payload needs, or sooner at a pointer of 0 or beyond
            // the file.
            for (std::uint64_t step = 0; step < chainPages_[i] && InFile(at); ++step) {
                const std::size_t slot = static_cast<std::size_t>(at);
                if (seenOnChain[slot] == chain) {
                    onChains_[slot] = 2;  // the chain loops back
                    break;
                }
                seenOnChain[slot] = chain;
                onChains_[slot] = onChains_[slot] == 0 ? 1 : 2;
                at = next_[slot];
            }
        }
    }
}

int PageOwnership::OwnerOf(long long page) const {
    if (!InFile(static_cast<std::uint64_t>(page))) {
        return kNoTree;
    }
    const std::size_t at = static_cast<std::size_t>(page);
    return reached_[at] == 1 && !free_[at] && onChains_[at] == 0 ? owner_[at] : kNoTree;
}

int PageOwnership::TreePointingTo(long long page) const {
    const bool once = InFile(static_cast<std::uint64_t>(page)) && reached_[static_cast<std::size_t>(page)] == 1;
    return once ? owner_[static_cast<std::size_t>(page)] : kNoTree;
}

bool PageOwnership::IsFree(long long page) const {
    return InFile(static_cast<std::uint64_t>(page)) && free_[static_cast<std::size_t>(page)];
}

bool PageOwnership::ChainIsProven(std::uint32_t first, std::uint64_t pages) const {
    std::uint64_t at = first;
    for (std::uint64_t step = 0; step < pages; ++step) {
        // Page 1 holds the file header and can never be an overflow page.
        if (!InFile(at) || at == 1) {
            return false;
        }
        const std::size_t slot = static_cast<std::size_t>(at);
        // A count of 0 means that no live, reached page claimed the chain; 2 means it is shared or
        // loops.
        if (free_[slot] || reached_[slot] != 0 || onChains_[slot] != 1) {
            return false;
        }
        at = next_[slot];
    }
    // A chain 12, 13, 14 whose last page points to 0 is proven for 3 pages. Asked for 2, the loop
    // stops with 14 as the next page, and the answer is false.
    return pages > 0 && at == 0;
}
