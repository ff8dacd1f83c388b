/*
 * Finds pages of a SQLite file and damages them. PagesOf and FreePages ask SQLite itself, through
 * its dbstat table, while the byte editors read the whole file, change it in memory and write it
 * all back, so nothing else should write to the file meanwhile. ChildPages and SetChildPage both
 * locate a pointer through ChildOffset, so a position means the same child to both.
 */
#include "PageEdit.h"

#include <random>
#include <set>
#include <stdexcept>

#include "Database.h"
#include "TempFolder.h"

namespace testing_support {

// The casts to unsigned char matter: where char is signed, a byte such as 0x80 would widen to a
// negative number and set the bits above it.
std::uint32_t Big32At(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<unsigned char>(bytes[at + 3]);
}

void SetBig32At(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // The shift runs 24, 16, 8, 0, so the highest byte comes first: 258 is written as 00 00 01
        // 02.
        bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

namespace {

constexpr std::size_t kPageSize = 4096;

// Where a child pointer of an interior page sits; the right-most is in the header.
std::size_t ChildOffset(const std::string& bytes, long long page, std::size_t position) {
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    const unsigned char type = static_cast<unsigned char>(bytes[start]);
    // 0x02 marks an interior index page and 0x05 an interior table page; leaves have no child
    // pointers. Page 1 is refused as well, since it begins with the file header.
    if (type != 0x02 && type != 0x05) {
        throw std::runtime_error("page " + std::to_string(page) + " is not an interior page");
    }
    const std::size_t cells = (static_cast<unsigned char>(bytes[start + 3]) << 8) |
                              static_cast<unsigned char>(bytes[start + 4]);
    // A page with n cells has n + 1 children; position n is the right-most one, held at byte 8 of
    // the page header.
    if (position == cells) {
        return start + 8;
    }
    if (position > cells) {
        throw std::runtime_error("no such child");
    }
    // The two-byte cell pointers follow the 12-byte header, so that of position 3 is at byte 18.
    // It gives the cell's offset from the page's start, and the cell begins with its child's page
    // number.
    const std::size_t pointer = start + 12 + 2 * position;
    return start + ((static_cast<unsigned char>(bytes[pointer]) << 8) |
                    static_cast<unsigned char>(bytes[pointer + 1]));
}

}  // namespace

std::vector<long long> PagesOf(const std::filesystem::path& file, const std::string& name,
                               const std::string& pageType) {
    std::vector<long long> pages;
    // The order is that of page numbers, not of keys, so a position in this list says where a page
    // lies in the file.
    for (const std::string& page : Database(file).Column(
             "SELECT pageno FROM dbstat WHERE name = '" + name + "' AND pagetype = '" + pageType +
             "' ORDER BY pageno")) {
        pages.push_back(std::stoll(page));
    }
    return pages;
}

std::vector<long long> FreePages(const std::filesystem::path& file) {
    Database db(file);
    std::set<long long> used;
    for (const std::string& page : db.Column("SELECT pageno FROM dbstat")) {
        used.insert(std::stoll(page));
    }
    std::vector<long long> free;
    const long long count = db.Scalar("PRAGMA page_count");
    // Page 1 holds the schema's root and is never free.
    for (long long page = 2; page <= count; ++page) {
        if (used.count(page) == 0) {
            free.push_back(page);
        }
    }
    return free;
}

void GarbleBytes(const std::filesystem::path& file, long long page, std::size_t offset,
                 std::size_t count, unsigned seed) {
    std::string bytes = ReadFileBytes(file);
    // The standard fixes the sequence of mt19937, so a seed gives the same damage on every run.
    std::mt19937 random(seed);
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize + offset;
    for (std::size_t i = 0; i < count && start + i < bytes.size(); ++i) {
        bytes[start + i] = static_cast<char>(random());
    }
    WriteFileBytes(file, bytes);
}

std::vector<std::uint32_t> ChildPages(const std::filesystem::path& file, long long page) {
    const std::string bytes = ReadFileBytes(file);
    const std::size_t start = static_cast<std::size_t>(page - 1) * kPageSize;
    const std::size_t cells = (static_cast<unsigned char>(bytes[start + 3]) << 8) |
                              static_cast<unsigned char>(bytes[start + 4]);
    std::vector<std::uint32_t> children;
    for (std::size_t i = 0; i <= cells; ++i) {
        children.push_back(Big32At(bytes, ChildOffset(bytes, page, i)));
    }
    return children;
}

void SetChildPage(const std::filesystem::path& file, long long page, std::size_t position,
                  std::uint32_t child) {
    std::string bytes = ReadFileBytes(file);
    SetBig32At(bytes, ChildOffset(bytes, page, position), child);
    WriteFileBytes(file, bytes);
}

void SetRootPage(const std::filesystem::path& file, const std::string& name, long long root) {
    // writable_schema lets the UPDATE change the schema table. Only the recorded number changes;
    // no page is moved.
    Database(file).Exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET rootpage = " +
                        std::to_string(root) + " WHERE name = '" + name +
                        "'; PRAGMA writable_schema = OFF;");
}

}  // namespace testing_support
