/*
 * Lists the page images a write-ahead log still holds, both those SQLite would apply now and those
 * left from earlier generations, youngest first. ReadWalFrames checks the log's header and fills a
 * FrameScan, whose running checksums start from that header. ReadCurrentGeneration has to run
 * first, as it carries those sums on and finds where the current frames end; ReadEarlierRuns goes
 * on from there and seeds the sums anew for each run. Both give every frame an age on one common
 * scale, by which the list is sorted.
 */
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
    // The sums cover the page number, the commit size and the page itself, but neither the salts
    // nor the stored checksum. Both calls add to the same sums, so their order is fixed. After a
    // mismatch the sums have moved on all the same and are of no use until seeded again.
    WalChecksum(frame, 8, bigEndian, first, second);
    WalChecksum(frame + kFrameHeaderSize, pageSize, bigEndian, first, second);
    const FrameHeader header = ParseFrameHeader(frame);
    return header.checksum[0] == first && header.checksum[1] == second;
}

}  // namespace

void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndian, std::uint32_t& first,
                 std::uint32_t& second) {
    // The byte order applies only to the words being summed; the checksums stored in the log are
    // big-endian either way.
    auto word = [&](std::size_t at) {
        return bigEndian ? btree::Big32(bytes + at)
                         : static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
                               (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
    };
    // Each sum feeds the other, modulo 2^32. From zero, the words 1 and 2 give 1 and 3, and the
    // words 3 and 4 after them give 7 and 14. A remainder under 8 bytes would be left out, but the
    // sizes used here are all multiples of 8.
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        first += word(at) + second;
        second += word(at + 4) + first;
    }
}

namespace {

// A log's frames read one by one, with the running checksums carried from frame to frame.
struct FrameScan {
    // Borrowed from ReadWalFrames, which keeps it open for the whole scan.
    HANDLE file;
    bool bigEndian;
    std::uint32_t pageSize;
    std::uint32_t salt[2];
    long long count;
    std::uint32_t first;
    std::uint32_t second;
    // Must be sized to FrameSize() before the first Read, which fills exactly its length.
    std::vector<unsigned char> frame;

    std::size_t FrameSize() const { return kFrameHeaderSize + pageSize; }
    long long OffsetOf(long long index) const {
        return static_cast<long long>(kHeaderSize) + index * static_cast<long long>(FrameSize());
    }
    // With pages of 4096 bytes the first page image lies at 32 + 24 = 56 and the next at 4176.
    long long PageOffsetOf(long long index) const {
        return OffsetOf(index) + static_cast<long long>(kFrameHeaderSize);
    }
    bool Read(long long index) {
        return ReadAt(file, OffsetOf(index), frame.data(), static_cast<DWORD>(frame.size()));
    }
    bool Verified() { return Verifies(frame.data(), pageSize, bigEndian, first, second); }
};

// The current generation: frames with the header's salts whose checksums run on unbroken, up to
// its last commit. index ends at the first frame that is not of it; false where a read failed.
bool ReadCurrentGeneration(FrameScan& scan, long long& index, long long& lastCommit,
                           WalContents& contents) {
    lastCommit = -1;
    std::vector<std::uint32_t> pages;
    for (index = 0; index < scan.count; ++index) {
        if (!scan.Read(index)) {
            return false;
        }
        const FrameHeader header = ParseFrameHeader(scan.frame.data());
        // The salts alone do not prove a frame, and neither do the sums: both must hold, and the
        // first failure ends the generation.
        if (header.salt[0] != scan.salt[0] || header.salt[1] != scan.salt[1] || !scan.Verified()) {
            break;
        }
        pages.push_back(header.page);
        if (header.commitSize != 0) {
            lastCommit = index;
        }
    }
    // Frames after the last commit belong to an unfinished transaction and are dropped; without
    // any commit nothing is added. With the last commit at index 4, that frame gets age 0 and
    // frame 0 gets age 4.
    for (long long i = 0; i <= lastCommit; ++i) {
        contents.frames.push_back(
            {pages[static_cast<std::size_t>(i)], scan.PageOffsetOf(i), lastCommit - i, true});
    }
    return true;
}

// Behind it, runs of earlier generations. A run's first frame cannot be verified (the sums
// before it were overwritten); every later one can, from the sums its predecessor holds. A
// frame counts where a commit of its run comes at or after it.
void ReadEarlierRuns(FrameScan& scan, long long index, long long lastCommit,
                     WalContents& contents) {
    std::vector<WalFrame> run;
    std::vector<bool> committed;
    // Starts with the current salts, which sameRun rules out, so the first frame read always opens
    // a new run. Leftover frames of the current generation are never taken for the same reason.
    std::uint32_t runSalt[2] = {scan.salt[0], scan.salt[1]};
    auto endRun = [&] {
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (committed[i]) {
                contents.frames.push_back(run[i]);
            }
        }
        run.clear();
        committed.clear();
    };
    for (; index < scan.count; ++index) {
        if (!scan.Read(index)) {
            break;
        }
        const FrameHeader header = ParseFrameHeader(scan.frame.data());
        const bool sameRun = header.salt[0] == runSalt[0] && header.salt[1] == runSalt[1] &&
                             (runSalt[0] != scan.salt[0] || runSalt[1] != scan.salt[1]);
        // A frame that breaks the chain is not listed itself, but its stored checksum seeds the
        // sums for the one after it.
        if (!sameRun || !scan.Verified()) {
            endRun();
            runSalt[0] = header.salt[0];
            runSalt[1] = header.salt[1];
            scan.first = header.checksum[0];
            scan.second = header.checksum[1];
            continue;
        }
        // Each restart of the log adds one to its first salt.
        const long long generations = static_cast<std::uint32_t>(scan.salt[0] - header.salt[0]);
        // The last term is at most scan.count, so a step of scan.count + 1 keeps generations
        // apart. With 10 frames and the last commit at 3, index 9 one generation back gets 4 + 11
        // + 1 = 16, index 6 gets 19, and index 9 two generations back gets 27.
        run.push_back({header.page, scan.PageOffsetOf(index),
                       (lastCommit + 1) + generations * (scan.count + 1) + (scan.count - index),
                       false});
        committed.push_back(false);
        if (header.commitSize != 0) {
            // A commit covers all the frames of the run gathered so far; those that follow wait
            // for the next one.
            std::fill(committed.begin(), committed.end(), true);
        }
    }
    // The last run is ended by the end of the log or a failed read, not by another frame.
    endRun();
}

}  // namespace

WalContents ReadWalFrames(const std::wstring& path) {
    WalContents contents;
    // Sharing only reads makes this fail while another process has the log open for writing, and
    // the result then stays not valid.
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
    // The lowest bit of the magic number gives the byte order of the summed words. The
    // initializers follow the order of FrameScan's fields.
    FrameScan scan{file.Get(), (magic & 1) != 0, btree::Big32(header + 8),
                   {btree::Big32(header + 16), btree::Big32(header + 20)}, 0, 0, 0, {}};
    // The sums over the first 24 bytes are both the header's own check and the start of the chain
    // for frame 0.
    WalChecksum(header, 24, scan.bigEndian, scan.first, scan.second);
    const std::uint32_t pageSize = scan.pageSize;
    if (!IsWalMagic(magic) || pageSize < 512 || pageSize > 65536 ||
        (pageSize & (pageSize - 1)) != 0 || scan.first != btree::Big32(header + 24) ||
        scan.second != btree::Big32(header + 28)) {
        return contents;
    }
    // From here on the log counts as valid even if it yields no frames, as when a read fails
    // within the current generation.
    contents.valid = true;
    contents.pageSize = pageSize;
    // The division drops a frame cut off at the end of the file.
    scan.count = (size.QuadPart - static_cast<long long>(kHeaderSize)) /
                 static_cast<long long>(scan.FrameSize());
    scan.frame.resize(scan.FrameSize());
    long long index = 0;
    long long lastCommit = -1;
    if (!ReadCurrentGeneration(scan, index, lastCommit, contents)) {
        return contents;
    }
    ReadEarlierRuns(scan, index, lastCommit, contents);
    // Callers rely on this order: the first current frame of a page is the one SQLite would read.
    std::sort(contents.frames.begin(), contents.frames.end(),
              [](const WalFrame& a, const WalFrame& b) { return a.age < b.age; });
    return contents;
}
