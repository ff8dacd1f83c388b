#pragma once

#include <string>

namespace winkit {

// printf-style formatting into a wide string. Every %s takes a wide (wchar_t) string, as in the
// Microsoft runtime's wide printf family, in both the 32-bit and the 64-bit build.
std::wstring FormatWide(const wchar_t* format, ...);

// The UTF-8 form of a wide string, for text handed to tools that read bytes.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

}  // namespace winkit
