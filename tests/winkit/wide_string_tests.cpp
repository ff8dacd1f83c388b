/*
 * Pins down winkit's wide printf-style formatting and its UTF-8 conversion in both directions.
 */
#include <gtest/gtest.h>

#include "winkit/WideString.h"

namespace {

TEST(FormatWide, PercentSTakesAWideStringAndLongResultsAreComplete) {
    EXPECT_EQ(winkit::FormatWide(L"\"%s\" .dump", L"D:\\data\\coll.kvx"),
              L"\"D:\\data\\coll.kvx\" .dump");
    EXPECT_EQ(winkit::FormatWide(L"%d records, %d left", 12, -3), L"12 records, -3 left");
    std::wstring longText(5000, L'x');
    EXPECT_EQ(winkit::FormatWide(L"<%s>", longText.c_str()), L"<" + longText + L">");
}

TEST(Utf8, RoundTripsNonAscii) {
    std::wstring text = L"Gr\u00fc\u00dfe \u20ac \U0001F600";
    // The literal is split after \x9F because a hex escape swallows every hex digit that follows,
    // and "e" is one.
    EXPECT_EQ(winkit::ToUtf8(text), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");
    EXPECT_EQ(winkit::FromUtf8(winkit::ToUtf8(text)), text);
}

}  // namespace
