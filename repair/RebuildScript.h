#pragma once

#include <cstddef>
#include <string>

#include "winkit/File.h"

// The rebuild script: three PRAGMA lines, the dumped SQL with every carriage return removed,
// an empty line and the five index statements of a collection. Header and trailer lines end in
// CR LF; the dumped body keeps only its line feeds.
extern const char kRebuildScriptHeader[];
extern const char kRebuildScriptTrailer[];

// Copies bytes to out, leaving out every 0x0D wherever it stands (line ends, inside values).
void AppendWithoutCarriageReturns(const char* bytes, std::size_t size, std::string& out);

// Writes the script to a file as the dump arrives, so that memory stays bounded whatever the
// size of the collection. The file's bytes are header, cleaned body, trailer.
class RebuildScriptWriter {
public:
    // Creates (or replaces) the file and writes the header; false when it cannot be created.
    bool Begin(const std::wstring& path);
    void AppendDump(const char* bytes, std::size_t size);
    // Writes the trailer and closes the file; false when any write or the close failed.
    bool Finish();

private:
    winkit::File file_;
    std::string cleaned_;
    bool writeFailed_ = false;
};
