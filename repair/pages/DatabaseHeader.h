#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "repair/base/TextEncoding.h"

// The fields of a database's 100-byte header that reading its pages depends on, decoded by
// SQLite's own rules: the page size 1 stands for 65536, and what each page reserves at its end
// is no part of its b-tree content.
struct DatabaseHeader {
    std::size_t pageSize = 0;
    std::size_t usableSize = 0;  // the page less the bytes it reserves; at least 480
    TextEncoding encoding = TextEncoding::Utf8;
};

// Nothing where the bytes do not start with the magic text, or name a page size or reserved
// space SQLite would refuse.
std::optional<DatabaseHeader> DecodeDatabaseHeader(const unsigned char* bytes, std::size_t size);
// The same, from the start of the file at path.
std::optional<DatabaseHeader> ReadDatabaseHeader(const std::wstring& path);
