#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winkit/Handle.h"

// Every older copy of a page that a collection's journal files hold: frames of its -wal that a
// newer frame superseded or that a restart of the log left behind, and the images a rollback
// journal kept. The copy SQLite reads is never among them. Read from copies the repair kept
// before any shell opened the collection, which would apply the -wal and then delete it.
class OlderPages {
public:
    struct Copy {
        std::uint32_t page = 0;
        bool fromWal = false;
        long long offset = 0;  // where the image starts in its file
    };

    OlderPages() = default;
    // walPath, journalPath: the kept files; either may be missing.
    static OlderPages Read(const std::wstring& walPath, const std::wstring& journalPath,
                           std::size_t pageSize);

    // Newest first: every frame of a -wal is newer than every image of a rollback journal.
    const std::vector<Copy>& Copies() const { return copies_; }
    bool ReadImage(const Copy& copy, std::string& bytes) const;

private:
    winkit::Handle wal_;
    winkit::Handle journal_;
    std::size_t pageSize_ = 0;
    std::vector<Copy> copies_;
};
