#include "WalFrames.h"

#include <windows.h>

#include <algorithm>

#include "BtreeFormat.h"
#include "PositionedRead.h"
#include "winkit/Handle.h"

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kFrameHeaderSize = 24;

struct FrameHeader {
    std::uint32_t page = 0;
    std::uint32_t commitSize = 0;  // the database's size after a commit; 0 inside a transaction
    std::uint32_t salt[2] = {0, 0};
    std::uint32_t checksum[2] = {0, 0};
};

FrameHeader ParseFrameHeader(const unsigned char* bytes) {
    FrameHeader header;
    header.page = btree::Big32(bytes);
    header.commitSize = btree::Big32(bytes + 4);
    header.salt[0] = btree::Big32(bytes + 8);
    header.salt[1] = btree::Big32(bytes + 12);
    header.checksum[0] = btree::Big32(bytes + 16);
    header.checksum[1] = btree::Big32(bytes + 20);
    return header;
}

// Whether a frame's own checksum follows from the running sums before it; the sums go on.
bool Verifies(const unsigned char* frame, std::size_t pageSize, bool bigEndian, std::uint32_t& first,
              std::uint32_t& second) {
    WalChecksum(frame, 8, bigEndian, first, second);
    WalChecksum(frame + kFrameHeaderSize, pageSize, bigEndian, first, second);
    const FrameHeader header = ParseFrameHeader(frame);
    return header.checksum[0] == first && header.checksum[1] == second;
}

}  // namespace

void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndian, std::uint32_t& first,
                 std::uint32_t& second) {
    auto word = [&](std::size_t at) {
        return bigEndian ? btree::Big32(bytes + at)
                         : static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
                               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        first += word(at) + second;
        second += word(at + 4) + first;
    }
}

WalContents ReadWalFrames(const std::wstring& path) {
    WalContents contents;
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    unsigned char header[kHeaderSize];
    if (!file.IsOpen() || !::GetFileSizeEx(file.Get(), &size) ||
        size.QuadPart < static_cast<long long>(kHeaderSize) ||
        !ReadAt(file.Get(), 0, header, kHeaderSize)) {
        return contents;
    }
    const std::uint32_t magic = btree::Big32(header);
    const bool bigEndian = (magic & 1) != 0;
    const std::uint32_t pageSize = btree::Big32(header + 8);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    WalChecksum(header, 24, bigEndian, first, second);
    if (!IsWalMagic(magic) || pageSize < 512 || pageSize > 65536 ||
        (pageSize & (pageSize - 1)) != 0 || first != btree::Big32(header + 24) ||
        second != btree::Big32(header + 28)) {
        return contents;
    }
    contents.valid = true;
    contents.pageSize = pageSize;
    const std::uint32_t salt[2] = {btree::Big32(header + 16), btree::Big32(header + 20)};
    const std::size_t frameSize = kFrameHeaderSize + pageSize;
    const long long count = (size.QuadPart - static_cast<long long>(kHeaderSize)) /
                            static_cast<long long>(frameSize);
    std::vector<unsigned char> frame(frameSize);
    auto offsetOf = [&](long long index) {
        return static_cast<long long>(kHeaderSize) + index * static_cast<long long>(frameSize);
    };

    // The current generation: frames with the header's salts whose checksums run on unbroken.
    long long index = 0;
    long long lastCommit = -1;
    std::vector<std::uint32_t> currentPages;
    for (; index < count; ++index) {
        if (!ReadAt(file.Get(), offsetOf(index), frame.data(), static_cast<DWORD>(frameSize))) {
            return contents;
        }
        const FrameHeader frameHeader = ParseFrameHeader(frame.data());
        if (frameHeader.salt[0] != salt[0] || frameHeader.salt[1] != salt[1] ||
            !Verifies(frame.data(), pageSize, bigEndian, first, second)) {
            break;
        }
        currentPages.push_back(frameHeader.page);
        if (frameHeader.commitSize != 0) {
            lastCommit = index;
        }
    }
    for (long long i = 0; i <= lastCommit; ++i) {
        contents.frames.push_back({currentPages[static_cast<std::size_t>(i)],
                                   offsetOf(i) + static_cast<long long>(kFrameHeaderSize),
                                   lastCommit - i, true});
    }
    // Behind it, runs of earlier generations. A run's first frame cannot be verified (the sums
    // before it were overwritten); every later one can, from the sums its predecessor holds. A
    // frame counts where a commit of its run comes at or after it.
    std::vector<WalFrame> run;
    std::vector<bool> committed;
    std::uint32_t runSalt[2] = {salt[0], salt[1]};
    auto endRun = [&] {
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (committed[i]) {
                contents.frames.push_back(run[i]);
            }
        }
        run.clear();
        committed.clear();
    };
    for (; index < count; ++index) {
        if (!ReadAt(file.Get(), offsetOf(index), frame.data(), static_cast<DWORD>(frameSize))) {
            break;
        }
        const FrameHeader frameHeader = ParseFrameHeader(frame.data());
        const bool sameRun = frameHeader.salt[0] == runSalt[0] && frameHeader.salt[1] == runSalt[1] &&
                             (runSalt[0] != salt[0] || runSalt[1] != salt[1]);
        if (!sameRun || !Verifies(frame.data(), pageSize, bigEndian, first, second)) {
            endRun();
            runSalt[0] = frameHeader.salt[0];
            runSalt[1] = frameHeader.salt[1];
            first = frameHeader.checksum[0];
            second = frameHeader.checksum[1];
            continue;
        }
        // Each restart of the log adds one to its first salt.
        const long long generations = static_cast<std::uint32_t>(salt[0] - frameHeader.salt[0]);
        run.push_back({frameHeader.page, offsetOf(index) + static_cast<long long>(kFrameHeaderSize),
                       (lastCommit + 1) + generations * (count + 1) + (count - index), false});
        committed.push_back(false);
        if (frameHeader.commitSize != 0) {
            std::fill(committed.begin(), committed.end(), true);
        }
    }
    endRun();
    std::sort(contents.frames.begin(), contents.frames.end(),
              [](const WalFrame& a, const WalFrame& b) { return a.age < b.age; });
    return contents;
}
