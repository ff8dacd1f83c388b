#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "repair/shell/Pipe.h"

// The rebuild input: three PRAGMA lines, the export's SQL byte for byte, an empty line and the
// five index statements of a collection, then statements of our own that close the rebuild and
// mark its end. Header and trailer lines end in CR LF. The shell writes its export in binary
// mode, so every carriage return in it is part of the collection's own text (a value, a stored
// definition, a name) and stays.
extern const char kRebuildScriptHeader[];
// The empty line and the catalogue's index statements.
std::string RebuildScriptTrailer();

// The trailer's statement that creates the named catalogue index, without its semicolon.
std::string TrailerIndexStatement(const std::string& indexName);

// The end marker: a statement whose answer only a shell that read its input to the very end
// prints. The token is secret to the repair, so nothing in a collection can print the answer
// itself, and a collection that ends the shell early (a crafted ".exit" in a view's text, for
// instance) leaves it unprinted.
std::string EndMarkerStatement(const std::string& token);
std::string EndMarkerAnswer(const std::string& token);

// Hands the bytes on to wherever the input goes; false when they could not be written.
using ByteWriter = std::function<bool(const char* bytes, std::size_t size)>;

// Assembles the rebuild input piece by piece as the export arrives, so that memory stays
// bounded whatever the size of the collection, and counts the body's lines so that errors the
// shell reports can be placed.
class RebuildInput {
public:
    explicit RebuildInput(ByteWriter writer) : writer_(std::move(writer)) {}

    [[nodiscard]] bool Begin();
    [[nodiscard]] bool AppendExport(const char* bytes, std::size_t size);
    // The trailer, then the closing statements (the end marker last).
    [[nodiscard]] bool Finish(const std::string& closingStatements);

    // The input line on which the body ends (the header's last line when it is empty).
    long long LastBodyLine() const;

private:
    ByteWriter writer_;
    long long bodyLineEnds_ = 0;
    bool bodyEndsOpen_ = false;
};

// Watches a shell's standard output for the end marker's answer, keeping only a short tail.
class EndMarkerWatch {
public:
    explicit EndMarkerWatch(std::string answer) : answer_(std::move(answer)) {}
    OutputSink Sink();
    bool Seen() const { return seen_; }

private:
    std::string answer_;
    std::string tail_;
    bool seen_ = false;
};
