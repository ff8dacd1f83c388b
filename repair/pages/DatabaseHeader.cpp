/*
 * Decodes the page size, usable size and text encoding from a database file's first 100 bytes,
 * with the file read kept apart from the checks so that bytes already in memory can be decoded
 * too.
 */
#include "DatabaseHeader.h"

#include <cstring>

#include "BtreeFormat.h"
#include "PositionedRead.h"

namespace {

constexpr char kHeaderMagic[] = "SQLite format 3";
constexpr std::size_t kHeaderSize = 100;

}  // namespace

std::optional<DatabaseHeader> DecodeDatabaseHeader(const unsigned char* bytes, std::size_t size) {
    // The comparison takes in the text's closing zero, 16 bytes in all.
    if (size < kHeaderSize || std::memcmp(bytes, kHeaderMagic, sizeof kHeaderMagic) != 0) {
        return std::nullopt;
    }
    DatabaseHeader header;
    const unsigned stored = btree::Big16(bytes + 16);
    header.pageSize = stored == 1 ? 65536 : stored;
    const bool powerOfTwo = header.pageSize >= 512 && header.pageSize <= 65536 &&
                            (header.pageSize & (header.pageSize - 1)) == 0;
    // The size test must come first: a page under 480 bytes would wrap the subtraction. A 512-byte
    // page may reserve up to 32 bytes.
    if (!powerOfTwo || bytes[20] > header.pageSize - btree::kLeastUsableSize) {
        return std::nullopt;
    }
    header.usableSize = header.pageSize - bytes[20];
    const std::uint32_t encoding = btree::Big32(bytes + 56);
    header.encoding = encoding == 2   ? TextEncoding::Utf16le
                      : encoding == 3 ? TextEncoding::Utf16be
                                      : TextEncoding::Utf8;
    return header;
}

std::optional<DatabaseHeader> ReadDatabaseHeader(const std::wstring& path) {
    std::string bytes(kHeaderSize, '\0');
    if (!ReadAt(path, 0, bytes)) {
        return std::nullopt;
    }
    return DecodeDatabaseHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
