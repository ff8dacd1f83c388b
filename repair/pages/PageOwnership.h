#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "PageFile.h"

// Which tree each page of a damaged file belongs to, as far as the file itself shows it. A page
// counts for a tree only when that tree alone reaches it from its root, along pages of the
// tree's kind, none of them free. A stale child pointer that leads into freed pages, into
// another tree or back into its own tree therefore proves nothing: freed pages of deleted
// records and pages two trees claim belong to no tree.

struct TreeRoot {
    long long page = 0;
    // An index, or a table without rowids (both are index b-trees); otherwise a table of rows.
    bool indexTree = false;
};

class PageOwnership {
public:
    static constexpr int kNoTree = -1;

    // Reads every page once. roots: the trees the schema names; a tree's number is its position.
    // Valid b-tree pages that no root reaches and no live interior page points to start trees
    // of their own (a file without its schema, subtrees cut off by a destroyed page), numbered
    // after them. Free pages are those a freelist trunk page lists, and the trunk pages
    // themselves, wherever such a page is found. Nothing when the file cannot be read.
    static std::optional<PageOwnership> Build(const PageFile& file,
                                              const std::vector<TreeRoot>& roots);

    // The tree that alone reaches the page; kNoTree where none or more than one does, or the
    // page is free.
    int OwnerOf(long long page) const;
    bool IsFree(long long page) const;
    // The tree that alone points to the page, whatever the page now holds (a destroyed page
    // is still its tree's); kNoTree where none or more than one does.
    int TreePointingTo(long long page) const;
    // The trees found without a root in the schema, in the order of their numbers.
    const std::vector<TreeRoot>& OrphanTrees() const { return orphans_; }
    int SchemaTreeCount() const { return schemaTrees_; }

    // Whether the overflow chain starting at `first` is wholly the payload's own: exactly
    // `pages` pages that end the chain, none of them free, a page some tree reaches, or on
    // another payload's chain.
    bool ChainIsProven(std::uint32_t first, std::uint64_t pages) const;

private:
    PageOwnership() = default;
    // Each page's type, freelist membership, children and overflow chains, in one pass.
    bool ReadPages(const PageFile& file);
    void MarkPointedTo();
    // The schema's trees, then every tree no root and no live page leads to.
    void WalkTrees(const std::vector<TreeRoot>& roots);
    void Walk(int tree, const TreeRoot& root);
    void ClaimChains();
    bool InFile(std::uint64_t page) const { return page >= 1 && page <= static_cast<std::uint64_t>(pageCount_); }

    long long pageCount_ = 0;
    int schemaTrees_ = 0;
    std::vector<TreeRoot> orphans_;
    // Per page, index 0 unused.
    std::vector<unsigned char> type_;      // the b-tree page type of a valid page, else 0
    std::vector<unsigned char> free_;
    std::vector<unsigned char> reached_;   // how often trees reached it: 0, 1, or 2 for more
    std::vector<int> owner_;               // the first tree that reached it
    std::vector<int> seenBy_;              // the last tree that reached it, for cycles
    std::vector<unsigned char> onChains_;  // how many overflow chains pass it: 0, 1, or 2
    std::vector<std::uint32_t> next_;      // its first four bytes: the next page of a chain
    std::vector<unsigned char> pointedTo_; // a live interior page points to it
    // Children of interior pages and the overflow chains of cells, per page.
    std::vector<std::uint32_t> childStart_;
    std::vector<std::uint32_t> children_;
    std::vector<std::uint32_t> chainStart_;
    std::vector<std::uint32_t> chainFirst_;
    std::vector<std::uint64_t> chainPages_;
};
