#include "RebuildScript.h"

#include <cstdint>
#include <cstring>

#include "RebuildErrors.h"
#include "repair/base/CollectionSchema.h"

namespace {

constexpr std::uint64_t kLowSevenBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

// The high bit set in exactly those bytes of word that equal byte. Eight bytes at a time: a
// dump is hundreds of megabytes, and the runtime's memchr looks at one byte at a time.
inline std::uint64_t BytesEqualTo(std::uint64_t word, unsigned char byte) {
    std::uint64_t x = word ^ (kEveryByte * byte);
    return ~(((x & kLowSevenBits) + kLowSevenBits) | x | kLowSevenBits);
}

inline std::uint64_t Load(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

long long CountLineFeeds(const char* bytes, std::size_t size) {
    long long lineFeeds = 0;
    const char* end = bytes + size;
    for (; end - bytes >= 8; bytes += 8) {
        lineFeeds += __builtin_popcountll(BytesEqualTo(Load(bytes), '\n'));
    }
    for (; bytes < end; ++bytes) {
        lineFeeds += *bytes == '\n';
    }
    return lineFeeds;
}

}  // namespace

const char kRebuildScriptHeader[] =
    "PRAGMA synchronous = OFF;\r\n"
    "PRAGMA page_size = 8192;\r\n"
    "PRAGMA encoding = \"UTF-8\";\r\n";

std::string RebuildScriptTrailer() {
    std::string trailer = "\r\n";
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        trailer += index.statement + ";\r\n";
    }
    return trailer;
}

std::string TrailerIndexStatement(const std::string& indexName) {
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        if (index.name == indexName) {
            return index.statement;
        }
    }
    return {};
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
    if (size == 0) {
        return true;
    }
    bodyLineEnds_ += CountLineFeeds(bytes, size);
    bodyEndsOpen_ = bytes[size - 1] != '\n';
    return writer_(bytes, size);
}

bool RebuildInput::Finish(const std::string& closingStatements) {
    const std::string trailer = RebuildScriptTrailer();
    return writer_(trailer.data(), trailer.size()) &&
           writer_(closingStatements.data(), closingStatements.size());
}

long long RebuildInput::LastBodyLine() const {
    // A last body line without its line end is ended by the trailer's first line end.
    return RebuildErrorCheck::kHeaderLines + bodyLineEnds_ + (bodyEndsOpen_ ? 1 : 0);
}

OutputSink EndMarkerWatch::Sink() {
    return [this](const char* bytes, std::size_t size) {
        if (seen_) {
            return;
        }
        tail_.append(bytes, size);
        if (tail_.find(answer_) != std::string::npos) {
            seen_ = true;
            tail_.clear();
            return;
        }
        if (tail_.size() > answer_.size()) {
            tail_.erase(0, tail_.size() - answer_.size());
        }
    };
}
