/*
 * Turns the bytes of SQLite records into typed values, orders and compares those values as an
 * index does, and writes them out as SQL literals. ReadRecordHeader does the one walk over a
 * record's header that DecodeRecord and FieldSpan both rest on; ReadValue then trusts the extents
 * it is given. Text stays in the file's encoding until a comparison or ComparableValue converts
 * it, so the encoding has to travel along with the value. SameValue and SqlLiteral take values
 * that have been through ComparableValue. Nothing is kept between calls.
 */
#include "RecordFormat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "BtreeFormat.h"
#include "repair/base/SqlText.h"
#include "repair/base/TextEncoding.h"

namespace {

// The content size of a serial type; -1 for the reserved ones.
long long ContentSize(std::uint64_t serialType) {
    // Types 0, 8 and 9 have no content bytes, since the type alone says NULL, 0 or 1.
    static const long long kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
    if (serialType < 12) {
        return kFixed[serialType];
    }
    // Even types are blobs and odd ones text: 12 and 13 are both empty, 18 is a blob of 3 bytes,
    // 19 a text of 3. Halving brings even the largest 64-bit type within long long, so the result
    // cannot turn negative and pass for a reserved type.
    return static_cast<long long>((serialType - (serialType % 2 == 0 ? 12 : 13)) / 2);
}

// The size must be the one ContentSize gives for the type, with that many bytes readable; reserved
// types have to be turned away before this.
StoredValue ReadValue(std::uint64_t serialType, const unsigned char* at, std::size_t size) {
    StoredValue value;
    if (serialType == 0) {
        return value;
    }
    if (serialType == 8 || serialType == 9) {
        value.type = StoredValue::Type::Integer;
        value.integer = serialType == 8 ? 0 : 1;
        return value;
    }
    if (serialType >= 12) {
        value.type = serialType % 2 == 0 ? StoredValue::Type::Blob : StoredValue::Type::Text;
        value.bytes.assign(reinterpret_cast<const char*>(at), size);
        return value;
    }
    std::uint64_t bits = 0;
    // Numbers are stored big-endian in at most 8 bytes, so nothing is shifted out.
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | at[i];
    }
    if (serialType == 7) {
        value.type = StoredValue::Type::Real;
        std::memcpy(&value.real, &bits, sizeof value.real);
        return value;
    }
    // Two's complement of the stored width, sign extended.
    const unsigned width = static_cast<unsigned>(size) * 8;
    // The single byte 0xFE has its bit 7 set, so all higher bits are filled and it reads as -2. A
    // full 8 bytes must skip this, as shifting by 64 is undefined.
    if (width < 64 && (bits >> (width - 1)) & 1) {
        bits |= ~std::uint64_t{0} << width;
    }
    value.type = StoredValue::Type::Integer;
    value.integer = static_cast<std::int64_t>(bits);
    return value;
}

int Sign(long long number) { return number < 0 ? -1 : number > 0 ? 1 : 0; }

// Where one string begins the other, the shorter sorts first: "ab" before "abc".
int CompareBytes(const std::string& a, const std::string& b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    return order != 0 ? Sign(order) : Sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

// As SQLite compares an integer with a real.
int CompareIntegerWithReal(std::int64_t integer, double real) {
    // A NaN sorts below every integer.
    if (std::isnan(real)) {
        return 1;
    }
    // The two bounds are -2^63 and 2^63, both exact as doubles. Beyond them the cast below would
    // be undefined.
    if (real < -9223372036854775808.0) {
        return 1;
    }
    if (real >= 9223372036854775808.0) {
        return -1;
    }
    // The cast drops the fraction, so differing whole parts decide at once. For 5 and 5.5 both are
    // 5, and the comparison after it finds 5 below 5.5; for -5 and -5.5 it finds -5 above.
    const auto truncated = static_cast<std::int64_t>(real);
    if (integer != truncated) {
        return integer < truncated ? -1 : 1;
    }
    const long double widened = static_cast<long double>(integer);
    return widened < real ? -1 : widened > real ? 1 : 0;
}

int CompareNumbers(const StoredValue& a, const StoredValue& b) {
    using Type = StoredValue::Type;
    if (a.type == Type::Integer && b.type == Type::Integer) {
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    }
    if (a.type == Type::Real && b.type == Type::Real) {
        return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
    }
    if (a.type == Type::Integer) {
        return CompareIntegerWithReal(a.integer, b.real);
    }
    // The arguments are swapped to put the integer first, so the sign is turned back.
    return -CompareIntegerWithReal(b.integer, a.real);
}

// Integers and reals share a rank, so that 1, 1.5 and 2 sort by value and not by how they are
// stored.
int TypeRank(StoredValue::Type type) {
    switch (type) {
        case StoredValue::Type::Null:
            return 0;
        case StoredValue::Type::Integer:
        case StoredValue::Type::Real:
            return 1;
        case StoredValue::Type::Text:
            return 2;
        case StoredValue::Type::Blob:
            return 3;
    }
    return 3;
}

// Only ASCII letters fold; the bytes of other UTF-8 characters stay as they are. Folding to lower
// case matters for the order too: '_' lies between 'Z' and 'a', so it sorts before any letter
// here.
unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

std::string WithoutTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// NOCASE and RTRIM work on UTF-8; SQLite converts other encodings before it calls them.
int CompareText(const std::string& a, const std::string& b, Collation collation,
                TextEncoding encoding) {
    // The binary collation compares the stored bytes, in UTF-16 as well, without converting them.
    if (collation == Collation::Binary) {
        return CompareBytes(a, b);
    }
    std::string left = Utf8FromStored(a, encoding);
    std::string right = Utf8FromStored(b, encoding);
    if (collation == Collation::Rtrim) {
        return CompareBytes(WithoutTrailingSpaces(left), WithoutTrailingSpaces(right));
    }
    const std::size_t common = left.size() < right.size() ? left.size() : right.size();
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = FoldAscii(static_cast<unsigned char>(left[i]));
        const unsigned char y = FoldAscii(static_cast<unsigned char>(right[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return Sign(static_cast<long long>(left.size()) - static_cast<long long>(right.size()));
}

bool IsValidUtf8(const std::string& bytes) { return FirstInvalidUtf8(bytes) == bytes.size(); }

bool IsValidUtf16(const std::string& bytes, bool little) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    auto unit = [&](std::size_t at) {
        const unsigned first = static_cast<unsigned char>(bytes[at]);
        const unsigned second = static_cast<unsigned char>(bytes[at + 1]);
        return little ? first | (second << 8) : (first << 8) | second;
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned current = unit(i);
        // A low surrogate here has no high one before it, since a proper pair is stepped over
        // whole below.
        if (current >= 0xDC00 && current < 0xE000) {
            return false;
        }
        if (current >= 0xD800 && current < 0xDC00) {
            // A high surrogate at i needs its partner in the bytes i + 2 and i + 3.
            if (i + 3 >= bytes.size()) {
                return false;
            }
            const unsigned low = unit(i + 2);
            if (low < 0xDC00 || low >= 0xE000) {
                return false;
            }
            // Steps over the low half; the loop itself adds the other 2.
            i += 2;
        }
    }
    return true;
}

bool IsSqlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}

// Whether text reads as a number the way a numeric column's affinity reads it: a decimal
// number, perhaps signed, with a fraction or an exponent, with spaces around it.
bool ReadsAsNumber(const std::string& text) {
    std::size_t at = 0;
    std::size_t end = text.size();
    while (at < end && IsSqlSpace(text[at])) {
        ++at;
    }
    while (end > at && IsSqlSpace(text[end - 1])) {
        --end;
    }
    if (at < end && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    // Moves at past a run of digits and returns its length, so the calls must come in the order of
    // the text.
    auto digits = [&] {
        const std::size_t start = at;
        while (at < end && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        return at - start;
    };
    std::size_t mantissa = digits();
    if (at < end && text[at] == '.') {
        ++at;
        mantissa += digits();
    }
    // Digits on either side of the point will do: "5." and ".5" are numbers, while "." alone, a
    // lone sign and blank text are not.
    if (mantissa == 0) {
        return false;
    }
    if (at < end && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < end && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        // An exponent needs a digit of its own: "1e5" passes, "1e" does not.
        if (digits() == 0) {
            return false;
        }
    }
    // Anything left over makes it plain text, as in "12abc" or "0x10".
    return at == end;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// The order of the tests decides where a name matches several: "FLOATING POINT" contains INT and
// so becomes Integer, not Real. A name that matches none, such as DECIMAL(10,2), is Numeric.
Affinity AffinityOfType(const std::string& declaredType) {
    const std::string type = UpperAscii(declaredType);
    if (Contains(type, "INT")) {
        return Affinity::Integer;
    }
    if (Contains(type, "CHAR") || Contains(type, "CLOB") || Contains(type, "TEXT")) {
        return Affinity::Text;
    }
    if (type.empty() || Contains(type, "BLOB")) {
        return Affinity::Blob;
    }
    if (Contains(type, "REAL") || Contains(type, "FLOA") || Contains(type, "DOUB")) {
        return Affinity::Real;
    }
    return Affinity::Numeric;
}

bool FitsAffinity(const StoredValue& value, Affinity affinity, TextEncoding encoding) {
    switch (affinity) {
        case Affinity::Blob:
            return true;
        case Affinity::Text:
            return value.type != StoredValue::Type::Integer && value.type != StoredValue::Type::Real;
        // Numeric, Integer and Real share one rule: the text 'abc' could have been stored, the
        // text '12' would have become a number. NULLs and blobs fit every affinity.
        default:
            return value.type != StoredValue::Type::Text ||
                   !ReadsAsNumber(Utf8FromStored(value.bytes, encoding));
    }
}

bool ReadRecordHeader(const unsigned char* bytes, std::size_t available, RecordHeader& header) {
    header = RecordHeader{};
    std::uint64_t headerSize = 0;
    std::size_t at = btree::ReadVarint(bytes, bytes + available, headerSize);
    // The header size counts its own varint, so it cannot be smaller than that. Keeping it within
    // the available bytes also bounds every read below.
    if (at == 0 || headerSize < at || headerSize > available) {
        return false;
    }
    header.size = static_cast<std::size_t>(headerSize);
    header.valuesEnd = headerSize;
    while (at < header.size) {
        FieldExtent field;
        // The limit is the end of the header, not of the bytes at hand, so that a serial type
        // cannot run on into the values.
        const std::size_t read =
            btree::ReadVarint(bytes + at, bytes + header.size, field.serialType);
        const long long size = read == 0 ? -1 : ContentSize(field.serialType);
        if (size < 0) {
            return false;
        }
        at += read;
        field.headerEnd = at;
        // Values follow the header back to back. A header of the bytes 3, 1, 19 puts the first
        // value at 3 to 4 and the second at 4 to 7, so the record is 7 bytes long.
        field.offset = header.valuesEnd;
        // Garbled serial types can name sizes whose sum wraps; such a record is too large for
        // anything, and stays so.
        const std::uint64_t valueSize = static_cast<std::uint64_t>(size);
        field.end = valueSize > UINT64_MAX - field.offset ? UINT64_MAX : field.offset + valueSize;
        header.valuesEnd = field.end;
        header.fields.push_back(field);
    }
    return true;
}

bool DecodeRecord(const std::string& payload, std::size_t localSize,
                  std::vector<RecordField>& fields) {
    fields.clear();
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload.data());
    RecordHeader header;
    // The ends never decrease, so once the last one equals the payload's size every extent lies
    // inside the payload, and ReadValue can take them unchecked. On failure fields stays empty.
    if (!ReadRecordHeader(bytes, payload.size(), header) || header.valuesEnd != payload.size()) {
        return false;
    }
    for (const FieldExtent& extent : header.fields) {
        RecordField field;
        field.value = ReadValue(extent.serialType, bytes + extent.offset,
                                static_cast<std::size_t>(extent.end - extent.offset));
        // One byte past the local part is enough: with 100 local bytes, a value at 92 to 100 is
        // local and one at 96 to 104 is not.
        field.onOverflow = extent.headerEnd > localSize || extent.end > localSize;
        fields.push_back(std::move(field));
    }
    return true;
}

// Only the header and the field asked for must lie within the payload, so this still answers where
// later values are cut off, which DecodeRecord refuses. The outputs are left untouched on failure.
bool FieldSpan(const std::string& payload, std::size_t field, std::size_t& offset,
               std::size_t& size, std::uint64_t& serialType) {
    RecordHeader header;
    if (!ReadRecordHeader(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                          header) ||
        field >= header.fields.size() || header.fields[field].end > payload.size()) {
        return false;
    }
    offset = static_cast<std::size_t>(header.fields[field].offset);
    size = static_cast<std::size_t>(header.fields[field].end - header.fields[field].offset);
    serialType = header.fields[field].serialType;
    return true;
}

int CompareValues(const StoredValue& a, const StoredValue& b, Collation collation,
                  TextEncoding encoding) {
    const int rankA = TypeRank(a.type);
    const int rankB = TypeRank(b.type);
    // Different ranks settle the order before any content is looked at, so the collation and the
    // encoding matter only between two texts.
    if (rankA != rankB) {
        return rankA < rankB ? -1 : 1;
    }
    switch (rankA) {
        case 0:
            return 0;
        case 1:
            return CompareNumbers(a, b);
        case 2:
            return CompareText(a.bytes, b.bytes, collation, encoding);
        default:
            return CompareBytes(a.bytes, b.bytes);
    }
}

bool IsValidText(const std::string& bytes, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8:
            return IsValidUtf8(bytes);
        case TextEncoding::Utf16le:
            return IsValidUtf16(bytes, true);
        case TextEncoding::Utf16be:
            return IsValidUtf16(bytes, false);
    }
    return false;
}

StoredValue ComparableValue(const StoredValue& value, TextEncoding encoding) {
    StoredValue comparable = value;
    if (value.type == StoredValue::Type::Text) {
        comparable.bytes = Utf8FromStored(value.bytes, encoding);
    }
    // The range is tested before the cast, which would be undefined outside it. 3.0 becomes the
    // integer 3 and -0.0 the integer 0, while 2.5 stays a real.
    if (value.type == StoredValue::Type::Real && std::isfinite(value.real) &&
        value.real >= -9223372036854775808.0 && value.real < 9223372036854775808.0 &&
        static_cast<double>(static_cast<std::int64_t>(value.real)) == value.real) {
        comparable.type = StoredValue::Type::Integer;
        comparable.integer = static_cast<std::int64_t>(value.real);
        comparable.real = 0;
    }
    return comparable;
}

// The integer 3 and the real 3.0 count as different here, which is why both sides must come from
// ComparableValue.
bool SameValue(const StoredValue& a, const StoredValue& b) {
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
        case StoredValue::Type::Null:
            return true;
        case StoredValue::Type::Integer:
            return a.integer == b.integer;
        case StoredValue::Type::Real:
            // Comparing the bits lets a NaN equal itself, which == would deny.
            return std::memcmp(&a.real, &b.real, sizeof a.real) == 0;
        default:
            return a.bytes == b.bytes;
    }
}

std::string SqlLiteral(const StoredValue& value) {
    switch (value.type) {
        case StoredValue::Type::Null:
            return "NULL";
        case StoredValue::Type::Integer:
            return std::to_string(value.integer);
        case StoredValue::Type::Real: {
            if (std::isinf(value.real)) {
                // SQL has no word for infinity; 9e999 is beyond the range of a double, and SQLite
                // reads it as infinite.
                return value.real < 0 ? "-9e999" : "9e999";
            }
            if (std::isnan(value.real)) {
                // SQLite itself stores a NaN as NULL.
                return "NULL";
            }
            char digits[40];
            // This gives 18 significant digits, more than the 17 that bring any double back
            // exactly. The exponent is always written, so SQLite reads a real and not an integer.
            // The longest result has 25 characters.
            std::snprintf(digits, sizeof digits, "%.17e", value.real);
            return digits;
        }
        case StoredValue::Type::Text:
            // The cast takes the bytes as they are, in the encoding of the database that runs the
            // statement, so they have to be in that encoding.
            return "CAST(X'" + HexOf(value.bytes) + "' AS TEXT)";
        case StoredValue::Type::Blob:
            return "X'" + HexOf(value.bytes) + "'";
    }
    return "NULL";
}
