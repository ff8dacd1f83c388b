/*
 * Cuts the rebuild shell's error output into lines and judges each as tolerated or harmful. The
 * sink gathers bytes in partial_ and passes each finished line to Classify, which parses out the
 * line number and message and asks Harmful. Finish must follow the last byte, or a final line
 * without a line feed is never judged.
 */
#include "RebuildErrors.h"

#include <regex>

namespace {

// Bytes past this length are dropped, which bounds partial_ and still keeps the start of the line,
// where the line number stands.
constexpr std::size_t kMaxLine = 4096;

// Failures of the file being built or of the transaction around the rebuild, as SQLite words
// them: wherever they appear, the result is not what the input describes.
const char* const kFileOrTransactionErrors[] = {
    "database or disk is full",
    "disk I/O error",
    "out of memory",
    "attempt to write a readonly database",
    "unable to open database file",
    "database is locked",
    "database table is locked",
    "database disk image is malformed",
    "file is not a database",
    "interrupted",
    "not authorized",
    "cannot commit",
    "cannot rollback",
    "no transaction is active",
    "cannot start a transaction within a transaction",
};

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// The returned function holds this, so the object must outlive whatever feeds it.
OutputSink RebuildErrorCheck::Sink() {
    return [this](const char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n') {
                Classify(partial_);
                partial_.clear();
            } else if (partial_.size() < kMaxLine) {
                partial_ += bytes[i];
            }
        }
    };
}

void RebuildErrorCheck::Finish() {
    if (!partial_.empty()) {
        Classify(partial_);
        partial_.clear();
    }
}

void RebuildErrorCheck::Classify(const std::string& rawLine) {
    std::string line = rawLine;
    while (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // The lines that quote the failing statement and point at the error start with two spaces.
    if (inToleratedContext_ && line.compare(0, 2, "  ") == 0) {
        return;
    }
    // Indented lines are skipped only directly after a tolerated error; any other line ends that.
    inToleratedContext_ = false;
    if (line.empty()) {
        return;
    }
    // At most 18 digits, so that std::stoll cannot overflow a long long and throw.
    static const std::regex kHead("^(Parse error|Runtime error|Error) near line ([0-9]{1,18}): (.*)$");
    std::smatch head;
    if (std::regex_match(line, head, kHead) &&
        !Harmful(std::stoll(head[2].str()), head[3].str())) {
        ++tolerated_;
        inToleratedContext_ = true;
        return;
    }
    if (!harmfulSeen_) {
        firstHarmful_ = line;
        harmfulSeen_ = true;
    }
}

bool RebuildErrorCheck::Harmful(long long line, const std::string& message) const {
    if (line <= kHeaderLines) {
        return true;
    }
    long long lastBodyLine = lastBodyLine_;
    bool inBody = lastBodyLine < 0 || line <= lastBodyLine;
    if (!inBody) {
        static const std::regex kExistingIndex("^index [^ ]+ already exists$");
        // 15 and 16 are the lengths of the two prefixes; the name that follows is free.
        return !(std::regex_match(message, kExistingIndex) ||
                 message.compare(0, 15, "no such table: ") == 0 ||
                 message.compare(0, 16, "no such column: ") == 0);
    }
    if (kind_ == ExportKind::Dump) {
        return true;
    }
    for (const char* error : kFileOrTransactionErrors) {
        if (Contains(message, error)) {
            return true;
        }
    }
    return false;
}
