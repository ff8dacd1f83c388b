#pragma once

#include <atomic>
#include <string>

#include "repair/shell/Pipe.h"

// Which kind of export the rebuild replays.
enum class ExportKind { Dump, Recover };

// Tells the errors a rebuild shell reports that harm the result from those that do not. The
// rebuild's input has three parts: our header (three PRAGMA lines), the export's body, and our
// trailer (the index statements and the end marker). The shell names the input line where each
// failing statement starts, so each error belongs to one part:
// - header: every error is harmful;
// - body of a dump: every error is harmful, since the collection passed its check and a dump
//   of it replays without a single one;
// - body of a recovery: an error that concerns one row or one schema entry (a garbled value,
//   a table recovery could not create) costs only that, and the counts show it; errors of the
//   file itself (full disk, I/O, memory, locks) or of the transaction are harmful;
// - trailer: an index that exists already, or whose table or column is missing, is harmless
//   (the check of the rebuilt file looks at the tables, columns and indexes themselves);
//   anything else is harmful.
// Any line the shell writes in another form (a safe-mode refusal, for instance) is harmful.
class RebuildErrorCheck {
public:
    explicit RebuildErrorCheck(ExportKind kind) : kind_(kind) {}

    // The input line of the body's end: lines after it belong to the trailer. Until it is set,
    // every line after the header counts as body. Safe to call while Sink runs on another thread.
    void SetBodyEnd(long long lastBodyLine) { lastBodyLine_ = lastBodyLine; }

    // Feeds what the shell writes to standard error; lines may be split anywhere.
    OutputSink Sink();
    // Classifies a last line that has no line end.
    void Finish();

    // Safe to ask while Sink runs on another thread.
    bool HarmfulSeen() const { return harmfulSeen_; }
    // Only once the feeding has ended.
    const std::string& FirstHarmful() const { return firstHarmful_; }
    long long ToleratedCount() const { return tolerated_; }

    static constexpr long long kHeaderLines = 3;

private:
    void Classify(const std::string& line);
    bool Harmful(long long line, const std::string& message) const;

    ExportKind kind_;
    std::atomic<long long> lastBodyLine_{-1};
    std::string partial_;
    bool inToleratedContext_ = false;
    std::string firstHarmful_;
    std::atomic<bool> harmfulSeen_{false};
    long long tolerated_ = 0;
};
