#pragma once

#include <string>

// A database keeps its text in one of three encodings, and hex() of a text value gives the bytes
// in that encoding. Everything the repair compares or writes is UTF-8, as the rebuilt file is.
enum class TextEncoding { Utf8, Utf16le, Utf16be };

// From the answer of PRAGMA encoding ("UTF-8", "UTF-16le", "UTF-16be"); UTF-8 for anything else.
TextEncoding EncodingNamed(const std::string& pragmaAnswer);

// The UTF-8 form of text stored in the given encoding. A lone surrogate or a last odd byte of
// UTF-16 becomes U+FFFD, as SQLite itself reads them.
std::string Utf8FromStored(const std::string& bytes, TextEncoding encoding);

// Where the first byte lies that does not start a whole, shortest, valid UTF-8 character (no
// surrogates, nothing past U+10FFFF); the text's size where every byte does.
std::size_t FirstInvalidUtf8(const std::string& bytes);
