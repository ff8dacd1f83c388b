/*
 * Walks an index b-tree from its root and hands over the entries whose page, payload, values and
 * place in the key order all hold up. ReadProvenEntries keeps a stack of pages, each with the key
 * bounds its parent set; PageKeys checks a page against them, and PushChildren narrows them for
 * the pages below. A page that fails is dropped with its subtree and clears reading.whole, while
 * the walk goes on elsewhere.
 */
#include "ProvenEntries.h"

#include <memory>
#include <optional>

#include "BtreeFormat.h"

namespace {

using Key = std::vector<RecordField>;
using SharedKey = std::shared_ptr<const Key>;

// A page still to read, and the keys that the entries on and below it must lie between.
struct PendingPage {
    long long page = 0;
    // Both bounds are exclusive, and null leaves that side open, as at the root. Sharing them lets
    // a key outlive the page it was read from.
    SharedKey low;
    SharedKey high;
};

// Both keys need a value for each index field, which EntryIsWhole establishes before an entry gets
// here.
int CompareKeys(const Key& a, const Key& b, const IndexTree& index, TextEncoding encoding) {
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        int order = CompareValues(a[i].value, b[i].value, index.fields[i].collation, encoding);
        if (index.fields[i].descending) {
            order = -order;
        }
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

// The whole payload of a cell, with the part on overflow pages where the chain is proven.
bool ReadPayload(const PageFile& file, const PageOwnership& ownership, const std::string& page,
                 const btree::Cell& cell, std::string& payload) {
    payload.assign(page, cell.payloadOffset, cell.localSize);
    if (cell.overflow == 0) {
        return payload.size() == cell.payloadSize;
    }
    // The first four bytes of an overflow page point to the next one. The chain is proven before
    // the loop, so following it can neither run in a circle nor leave the file.
    const std::size_t perPage = file.UsableSize() - 4;
    if (!ownership.ChainIsProven(cell.overflow,
                                 btree::OverflowPageCount(cell.payloadSize, cell.localSize,
                                                          file.UsableSize()))) {
        return false;
    }
    std::string overflow;
    std::uint32_t at = cell.overflow;
    while (payload.size() < cell.payloadSize) {
        if (!file.Read(at, overflow)) {
            return false;
        }
        // With 4096 usable bytes, a payload of 10000 bytes that has 489 on its own page takes
        // 4092, 4092 and 1327 from three overflow pages.
        const std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(perPage, cell.payloadSize - payload.size()));
        payload.append(overflow, 4, wanted);
        at = btree::Big32(reinterpret_cast<const unsigned char*>(overflow.data()));
    }
    return true;
}

bool EntryIsWhole(const Key& entry, const IndexTree& index, TextEncoding encoding) {
    if (entry.size() != index.fields.size() || entry.empty()) {
        return false;
    }
    const StoredValue& last = entry.back().value;
    if (index.endsWithRowid && last.type != StoredValue::Type::Integer) {
        return false;
    }
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const StoredValue& value = entry[i].value;
        if (!FitsAffinity(value, index.fields[i].affinity, encoding) ||
            (value.type == StoredValue::Type::Text && !IsValidText(value.bytes, encoding))) {
            return false;
        }
        // A field that holds the rowid must agree with the rowid closing the entry: with such a
        // field in the middle, (x, 7, 7) passes and (x, 7, 8) does not.
        if (index.fields[i].holdsRowid && index.endsWithRowid &&
            (value.type != StoredValue::Type::Integer || value.integer != last.integer)) {
            return false;
        }
    }
    return true;
}

// Each cell's entry on a parsed index page, in order, or null where its chain is not proven
// (which makes the reading not whole). Nothing where an entry is damaged or out of the order
// the page and the keys around it demand.
std::optional<std::vector<SharedKey>> PageKeys(const PageFile& file, const PageOwnership& ownership,
                                               const IndexTree& index, const std::string& bytes,
                                               const btree::Page& parsed,
                                               const PendingPage& current, TreeReading& reading) {
    const TextEncoding encoding = file.Encoding();
    std::vector<SharedKey> keys;
    std::string payload;
    // Starting from the lower bound checks the first entry against the parent's key by the same
    // comparison as its neighbours.
    SharedKey previous = current.low;
    for (const btree::Cell& cell : parsed.cells) {
        auto entry = std::make_shared<Key>();
        if (!ReadPayload(file, ownership, bytes, cell, payload)) {
            reading.whole = false;
            // The null keeps keys in step with the cells, which PushChildren needs to pair them
            // with children. previous stays at the last readable key, so the order check spans the
            // gap.
            keys.push_back(nullptr);
            continue;
        }
        if (!DecodeRecord(payload, cell.localSize, *entry) ||
            !EntryIsWhole(*entry, index, encoding) ||
            (previous && CompareKeys(*previous, *entry, index, encoding) >= 0)) {
            return std::nullopt;
        }
        previous = entry;
        keys.push_back(std::move(entry));
    }
    // Keys rise along the page, so testing the last readable one covers the others.
    if (previous && current.high && CompareKeys(*previous, *current.high, index, encoding) >= 0) {
        return std::nullopt;
    }
    return keys;
}

// The subtree left of each cell lies between the nearest readable keys around it.
void PushChildren(const btree::Page& parsed, const std::vector<SharedKey>& keys,
                  const PendingPage& current, std::vector<PendingPage>& pending) {
    SharedKey low = current.low;
    const std::vector<btree::ChildPointer> children = btree::ChildPointers(parsed, 0);
    // A page with n cells has n + 1 children. With bounds L and H and keys A, null, C, the
    // children get L to A, A to C, A to C, and C to H: an unreadable key widens the range on both
    // its sides.
    for (std::size_t i = 0; i <= keys.size(); ++i) {
        SharedKey high = current.high;
        for (std::size_t k = i; k < keys.size(); ++k) {
            if (keys[k]) {
                high = keys[k];
                break;
            }
        }
        pending.push_back(PendingPage{children[i].page, low, high});
        if (i < keys.size() && keys[i]) {
            low = keys[i];
        }
    }
}

}  // namespace

TreeReading ReadProvenEntries(const PageFile& file, const PageOwnership& ownership,
                              const IndexTree& index,
                              const std::function<void(std::vector<RecordField>& entry)>& visit) {
    TreeReading reading;
    reading.whole = true;
    std::vector<PendingPage> pending{PendingPage{index.root, nullptr, nullptr}};
    std::string bytes;
    btree::Page parsed;
    while (!pending.empty()) {
        const PendingPage current = std::move(pending.back());
        pending.pop_back();
        // OwnerOf accepts only pages the tree reaches exactly once, so a stale pointer cannot lead
        // the walk in a circle.
        if (ownership.OwnerOf(current.page) != index.tree || !file.Read(current.page, bytes) ||
            !btree::ParsePage(reinterpret_cast<const unsigned char*>(bytes.data()), file.PageSize(),
                              file.UsableSize(), 0, parsed) ||
            !btree::IsIndexPage(parsed.type)) {
            reading.whole = false;
            continue;
        }
        const std::optional<std::vector<SharedKey>> keys =
            PageKeys(file, ownership, index, bytes, parsed, current, reading);
        if (!keys) {
            reading.whole = false;
            continue;
        }
        // Set once the root's entries pass, even if an unproven chain on it has cleared whole.
        reading.rootProven = reading.rootProven || current.page == index.root;
        for (const SharedKey& key : *keys) {
            if (key) {
                // visit may change the entry it gets, while the original key still serves as a
                // bound for the children.
                Key entry = *key;
                visit(entry);
            }
        }
        if (parsed.type == btree::PageType::IndexInterior) {
            // The stack takes the rightmost child first, and a page's own entries come before
            // those below it, so visit does not see the entries in key order.
            PushChildren(parsed, *keys, current, pending);
        }
    }
    return reading;
}
