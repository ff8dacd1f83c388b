#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The frames of a write-ahead log, read without SQLite. SQLite reads only the frames of the
// log's current generation up to its last commit, the newest frame of each page winning. A
// frame it superseded, and frames of an earlier generation that a restart of the log did not
// overwrite, are older copies of their pages: each verified by the log's own checksums, which
// run on from frame to frame within a generation.

struct WalFrame {
    std::uint32_t page = 0;
    long long offset = 0;  // where its page image starts in the log
    // How new it is: 0 for the newest frame of the log, larger for older ones (a frame of an
    // earlier generation is older than every frame of the current one).
    long long age = 0;
    bool current = false;  // a frame of the current generation, committed: SQLite reads it
};

struct WalContents {
    bool valid = false;  // a log header with a page size and a checksum that verify
    std::uint32_t pageSize = 0;
    std::vector<WalFrame> frames;  // committed frames only, newest first
};

// Whether a log's first four bytes, read big-endian, are a log's magic number (either byte
// order of its checksums).
inline bool IsWalMagic(std::uint32_t magic) { return (magic & ~1u) == 0x377F0682u; }

// Reads the frames of the log at path (a private copy). Not valid where it cannot be read or
// its header does not verify.
WalContents ReadWalFrames(const std::wstring& path);

// The checksum SQLite writes into a log: two running sums over 32-bit words, in the byte order
// the log's magic number names.
void WalChecksum(const unsigned char* bytes, std::size_t size, bool bigEndian, std::uint32_t& first,
                 std::uint32_t& second);
