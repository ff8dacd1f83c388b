/*
 * Sorts the -wal beside a database by the cheapest test first: one byte for its presence, 32 bytes
 * for its magic number, and only then a judgement of its pages.
 */
#include "WalFit.h"

#include "repair/pages/BtreeFormat.h"
#include "repair/pages/PositionedRead.h"
#include "repair/pages/WalBelonging.h"

namespace {

constexpr std::uint32_t kWalMagicLittle = 0x377F0682;
constexpr std::uint32_t kWalMagicBig = 0x377F0683;
constexpr std::size_t kWalHeaderSize = 32;

}  // namespace

WalFit ReadWalFit(const std::wstring& databasePath) {
    const std::wstring walPath = databasePath + L"-wal";
    // A missing and an empty file both fail this read. A 5-byte one passes it, fails the header
    // read below and counts as NotALog.
    std::string first(1, '\0');
    if (!ReadAt(walPath, 0, first)) {
        return WalFit::NoLog;
    }
    std::string header(kWalHeaderSize, '\0');
    // 0 stands for a failed read, as it equals neither magic number.
    const std::uint32_t magic =
        ReadAt(walPath, 0, header) ? btree::Big32(reinterpret_cast<const unsigned char*>(header.data()))
                                   : 0;
    if (magic != kWalMagicLittle && magic != kWalMagicBig) {
        return WalFit::NotALog;
    }
    switch (JudgeWalByItsPages(databasePath)) {
    case WalVerdict::Foreign:
        return WalFit::AnotherDatabase;
    case WalVerdict::InDoubt:
        return WalFit::InDoubt;
    case WalVerdict::Belongs:
        break;
    }
    return WalFit::Fits;
}
