#include "WalFit.h"

#include <windows.h>

#include "repair/recovery/WalBelonging.h"
#include "winkit/Handle.h"

namespace {

constexpr unsigned long kWalMagicLittle = 0x377F0682;
constexpr unsigned long kWalMagicBig = 0x377F0683;

// Reads the first bytes of a file; fewer when the file is shorter.
std::string ReadStart(const std::wstring& path, DWORD count) {
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes(count, '\0');
    DWORD read = 0;
    if (!file.IsOpen() || !::ReadFile(file.Get(), bytes.data(), count, &read, nullptr)) {
        return {};
    }
    bytes.resize(read);
    return bytes;
}

unsigned long BigEndian32(const std::string& bytes, std::size_t at) {
    unsigned long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

}  // namespace

WalFit ReadWalFit(const std::wstring& databasePath) {
    const std::string wal = ReadStart(databasePath + L"-wal", 32);
    if (wal.empty()) {
        return WalFit::NoLog;
    }
    const unsigned long magic = wal.size() >= 4 ? BigEndian32(wal, 0) : 0;
    if (wal.size() < 32 || (magic != kWalMagicLittle && magic != kWalMagicBig)) {
        return WalFit::NotALog;
    }
    const std::string database = ReadStart(databasePath, 100);
    if (database.size() < 100 || database.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0) {
        // The collection's own header is damaged: nothing to compare with.
        return WalFit::Fits;
    }
    unsigned long databasePageSize = (static_cast<unsigned char>(database[16]) << 8) |
                                     static_cast<unsigned char>(database[17]);
    if (databasePageSize == 1) {
        databasePageSize = 65536;
    }
    if (BigEndian32(wal, 8) != databasePageSize) {
        return WalFit::OtherPageSize;
    }
    return WalContradictsDatabase(databasePath) ? WalFit::AnotherDatabase : WalFit::Fits;
}
