/*
 * Checks the conversion of stored text bytes to UTF-8 from each of the three encodings, malformed
 * UTF-16 included, and the mapping from an encoding's name to its enum value.
 */
#include <gtest/gtest.h>

#include "repair/base/TextEncoding.h"

namespace {

TEST(TextEncoding, Utf16ComesBackAsUtf8) {
    // The lengths are given because the literals hold zero bytes, at which a string built from a
    // plain literal would end.
    const std::string little("K\0\xE9\0=\xD8\x00\xDE", 8);  // "Ké" and U+1F600 in UTF-16le
    const std::string big("\0K\0\xE9\xD8=\xDE\x00", 8);
    const std::string utf8 = "K\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8FromStored(little, TextEncoding::Utf16le), utf8);
    EXPECT_EQ(Utf8FromStored(big, TextEncoding::Utf16be), utf8);
    EXPECT_EQ(Utf8FromStored(utf8, TextEncoding::Utf8), utf8);
}

TEST(TextEncoding, BrokenUtf16BecomesTheReplacementCharacter) {
    const std::string replacement = "\xEF\xBF\xBD";
    // The literal is split before the A, which would otherwise be read as another hex digit of
    // \xD8.
    EXPECT_EQ(Utf8FromStored(std::string("\x00\xD8" "A\0", 4), TextEncoding::Utf16le),
              replacement + "A");
    // Three bytes make one unit and half of another; the half becomes one replacement character.
    EXPECT_EQ(Utf8FromStored(std::string("A\0B", 3), TextEncoding::Utf16le), "A" + replacement);
    EXPECT_EQ(Utf8FromStored(std::string("\0\0", 2), TextEncoding::Utf16le), std::string(1, '\0'));
    // A high surrogate joins only a low one after it: not a character above the surrogates,
    // nor another high one.
    EXPECT_EQ(Utf8FromStored(std::string("\x00\xD8\x01\xE0", 4), TextEncoding::Utf16le),
              replacement + "\xEE\x80\x81");
    EXPECT_EQ(Utf8FromStored(std::string("\x00\xD8\x00\xD8", 4), TextEncoding::Utf16le),
              replacement + replacement);
    EXPECT_EQ(Utf8FromStored(std::string("\x00\xDC", 2), TextEncoding::Utf16le), replacement)
        << "a low surrogate alone";
}

TEST(TextEncoding, NamesFromPragmaEncoding) {
    EXPECT_EQ(EncodingNamed("UTF-16le"), TextEncoding::Utf16le);
    EXPECT_EQ(EncodingNamed("UTF-16be"), TextEncoding::Utf16be);
    EXPECT_EQ(EncodingNamed("UTF-8"), TextEncoding::Utf8);
    EXPECT_EQ(EncodingNamed(""), TextEncoding::Utf8);
}

}  // namespace
