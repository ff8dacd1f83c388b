/*
 * Builds the SQL input that replays an export into a new database, and watches the output for
 * proof that the replay reached its end. Begin comes first, then AppendExport for each chunk, then
 * Finish; LastBodyLine is right once the last chunk is in. The marker's statement and answer must
 * stay a pair, since the watch looks for exactly what the statement prints.
 */
#include "RebuildScript.h"

#include <algorithm>
#include <cstring>

#include "RebuildErrors.h"

// LastBodyLine counts these lines through RebuildErrorCheck::kHeaderLines, so a line added or
// removed here must be matched there.
const char kRebuildScriptHeader[] =
    "PRAGMA synchronous = OFF;\r\n"
    "PRAGMA page_size = 8192;\r\n"
    "PRAGMA encoding = \"UTF-8\";\r\n";

const char kRebuildScriptTrailer[] =
    "\r\n"
    "CREATE INDEX RECORDSINDEX1 ON [KORVANEL_RECORDS] ([SUBID]);\r\n"
    "CREATE INDEX RECORDSINDEX2 ON [KORVANEL_RECORDS] "
    "([STATUS],[TAG],UPC,EAN,ISBN,RATING,STATUSTARGET,STATUSBEGINDATE,STATUSENDDATE);\r\n"
    "CREATE INDEX CATEGORYINDEX1 ON [KORVANEL_CATEGORIES] ([ID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX1 ON [KORVANEL_ATTACHMENTS] ([RECORDID]);\r\n"
    "CREATE INDEX ATTACHMENTINDEX2 ON [KORVANEL_ATTACHMENTS] ([ID],[TYPE]);\r\n";

// Copies the runs between carriage returns whole: "a\r\nb" is appended as "a" and then "\nb".
void AppendWithoutCarriageReturns(const char* bytes, std::size_t size, std::string& out) {
    const char* end = bytes + size;
    while (bytes < end) {
        const char* carriageReturn =
            static_cast<const char*>(std::memchr(bytes, '\r', static_cast<std::size_t>(end - bytes)));
        const char* runEnd = carriageReturn ? carriageReturn : end;
        out.append(bytes, static_cast<std::size_t>(runEnd - bytes));
        bytes = carriageReturn ? carriageReturn + 1 : end;
    }
}

std::string EndMarkerStatement(const std::string& token) {
    // Split in two, so that even a shell told to echo its input never prints the answer unless
    // it ran the statement.
    return "SELECT 'kvx-end-' || '" + token + "';\r\n";
}

std::string EndMarkerAnswer(const std::string& token) { return "kvx-end-" + token; }

bool RebuildInput::Begin() {
    return writer_(kRebuildScriptHeader, sizeof(kRebuildScriptHeader) - 1);
}

bool RebuildInput::AppendExport(const char* bytes, std::size_t size) {
    cleaned_.clear();
    AppendWithoutCarriageReturns(bytes, size, cleaned_);
    // A chunk of nothing but carriage returns must not reach back(), which needs a character, nor
    // change bodyEndsOpen_.
    if (cleaned_.empty()) {
        return true;
    }
    bodyLineEnds_ += std::count(cleaned_.begin(), cleaned_.end(), '\n');
    bodyEndsOpen_ = cleaned_.back() != '\n';
    return writer_(cleaned_.data(), cleaned_.size());
}

bool RebuildInput::Finish(const std::string& endMarkerStatement) {
    return writer_(kRebuildScriptTrailer, sizeof(kRebuildScriptTrailer) - 1) &&
           writer_(endMarkerStatement.data(), endMarkerStatement.size());
}

// A body of "a\nb" has one line end and an open last line, so it ends two lines after the header.
long long RebuildInput::LastBodyLine() const {
    // A last body line without its line end is ended by the trailer's first line end.
    return RebuildErrorCheck::kHeaderLines + bodyLineEnds_ + (bodyEndsOpen_ ? 1 : 0);
}

OutputSink EndMarkerWatch::Sink() {
    return [this](const char* bytes, std::size_t size) {
        if (seen_) {
            return;
        }
        // The answer may arrive split over two chunks, so the end of the earlier output is kept
        // and searched together with the new bytes.
        tail_.append(bytes, size);
        if (tail_.find(answer_) != std::string::npos) {
            seen_ = true;
            tail_.clear();
            return;
        }
        // The last answer_.size() bytes are enough to hold any unfinished beginning of the answer,
        // and they keep memory bounded.
        if (tail_.size() > answer_.size()) {
            tail_.erase(0, tail_.size() - answer_.size());
        }
    };
}
