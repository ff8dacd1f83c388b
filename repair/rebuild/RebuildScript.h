#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "repair/shell/Pipe.h"

// The rebuild input: three PRAGMA lines, the export's SQL with every carriage return removed,
// an empty line and the five index statements of a collection, then one statement of our own
// that marks the end. Header and trailer lines end in CR LF; the body keeps only its line feeds.
extern const char kRebuildScriptHeader[];
extern const char kRebuildScriptTrailer[];

// Copies bytes to out, leaving out every 0x0D wherever it stands (line ends, inside values).
void AppendWithoutCarriageReturns(const char* bytes, std::size_t size, std::string& out);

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
    // The trailer, then the end marker.
    [[nodiscard]] bool Finish(const std::string& endMarkerStatement);

    // The input line on which the body ends (the header's last line when it is empty).
    long long LastBodyLine() const;

private:
    ByteWriter writer_;
    std::string cleaned_;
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
