/*
 * Turns the bytes a database stores text in into UTF-8, and finds where bytes stop being valid
 * UTF-8. EncodingNamed picks the encoding that Utf8FromStored decodes by: UTF-8 passes through
 * unchecked, while UTF-16 is read unit by unit and written through AppendUtf8. FirstInvalidUtf8
 * stands apart and can check what passed through.
 */
#include "TextEncoding.h"

namespace {

// Picks the shortest form but checks nothing: the caller must replace surrogates first. U+20AC
// becomes E2 82 AC.
void AppendUtf8(unsigned long codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace

TextEncoding EncodingNamed(const std::string& pragmaAnswer) {
    if (pragmaAnswer == "UTF-16le") {
        return TextEncoding::Utf16le;
    }
    if (pragmaAnswer == "UTF-16be") {
        return TextEncoding::Utf16be;
    }
    return TextEncoding::Utf8;
}

std::string Utf8FromStored(const std::string& bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) {
        return bytes;
    }
    constexpr unsigned long kReplacement = 0xFFFD;
    const bool little = encoding == TextEncoding::Utf16le;
    auto unit = [&](std::size_t at) {
        unsigned long first = static_cast<unsigned char>(bytes[at]);
        unsigned long second = static_cast<unsigned char>(bytes[at + 1]);
        return little ? first | (second << 8) : (first << 8) | second;
    };
    std::string out;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        unsigned long high = unit(i);
        if (high >= 0xD800 && high < 0xDC00 && i + 3 < bytes.size()) {
            unsigned long low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, one character from two
                // units.
                AppendUtf8(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), out);
                i += 2;
                continue;
            }
        }
        // A high surrogate without its low half uses up one unit only, so D800 0041 gives U+FFFD
        // and then A.
        AppendUtf8(high >= 0xD800 && high < 0xE000 ? kReplacement : high, out);
    }
    if (i < bytes.size()) {
        AppendUtf8(kReplacement, out);
    }
    return out;
}

std::size_t FirstInvalidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // Zero marks a byte that starts no character: continuation bytes, C0 and C1 (only overlong
        // forms), and F5 upward (past U+10FFFF).
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                                          : lead >= 0xE0 && lead < 0xF0   ? 3
                                          : lead >= 0xF0 && lead < 0xF5   ? 4
                                                                          : 0;
        if (length == 0 || i + length > bytes.size()) {
            return i;
        }
        // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
        // 4.
        unsigned long codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return i;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by length: E0 80 80 has the right shape but decodes to 0, below 0x800, and is
        // refused as overlong.
        const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint < 0xE000)) {
            return i;
        }
        i += length;
    }
    return bytes.size();
}
