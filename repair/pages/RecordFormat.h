#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "repair/base/TextEncoding.h"

// SQLite's record format, read without SQLite: the fields of a row or an index entry, and the
// order SQLite keeps index entries in.

// One value as a record stores it.
struct StoredValue {
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type = Type::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text in the file's encoding, or a blob
};

struct RecordField {
    StoredValue value;
    // Its serial type or any byte of it came from an overflow page, which nothing on the page
    // that points there vouches for.
    bool onOverflow = false;
};

// One field as a record's header describes it.
struct FieldExtent {
    std::uint64_t serialType = 0;
    std::size_t headerEnd = 0;  // the end of its serial type in the header
    std::uint64_t offset = 0;   // where its value starts in the record
    std::uint64_t end = 0;      // where its value ends
};

// What a record's header says: its own size, each field, and where the last value ends (the
// record's whole size). Offsets past what any record can hold stay at the largest number.
struct RecordHeader {
    std::size_t size = 0;
    std::vector<FieldExtent> fields;
    std::uint64_t valuesEnd = 0;
};

// Walks a record's header, which must lie within the bytes given. The values themselves need
// not be at hand (they may be on overflow pages). False where the header cannot be read or
// names a reserved serial type.
bool ReadRecordHeader(const unsigned char* bytes, std::size_t available, RecordHeader& header);

// The fields of a record. False for bytes that are no whole record: a header that runs past the
// payload or has a reserved serial type, or values that do not fill the payload exactly.
// Payload bytes from localSize on came from overflow pages.
bool DecodeRecord(const std::string& payload, std::size_t localSize,
                  std::vector<RecordField>& fields);

// What a column turns a value into before it stores it (SQLite's type affinity).
enum class Affinity { Blob, Text, Numeric, Integer, Real };

// The affinity of a declared column type, by SQLite's rules.
Affinity AffinityOfType(const std::string& declaredType);

// Whether a column of the affinity could have stored the value: a TEXT column never stores a
// number, and a numeric column never stores text that reads as a number.
bool FitsAffinity(const StoredValue& value, Affinity affinity, TextEncoding encoding);

// Where a field's value lies in a record: its offset and size, and its serial type. False where
// the record has no such field or its header cannot be read.
bool FieldSpan(const std::string& payload, std::size_t field, std::size_t& offset,
               std::size_t& size, std::uint64_t& serialType);

// How an index compares the text of one of its fields.
enum class Collation { Binary, NoCase, Rtrim };

// SQLite's order of two values in an index field: NULL first, then numbers by value, text by
// the collation, blobs by their bytes. Negative, zero or positive.
int CompareValues(const StoredValue& a, const StoredValue& b, Collation collation,
                  TextEncoding encoding);

// Whether text bytes are valid in the encoding: well-formed UTF-8 without surrogates or
// overlong forms, or UTF-16 whose surrogates all come in pairs.
bool IsValidText(const std::string& bytes, TextEncoding encoding);

// A value as the rebuilt file compares it: text in UTF-8, and a whole number stored as a real
// taken as the integer it equals (a REAL column keeps such values as integers on disk).
StoredValue ComparableValue(const StoredValue& value, TextEncoding encoding);

// Whether two comparable values are the same value of the same kind.
bool SameValue(const StoredValue& a, const StoredValue& b);

// The SQL literal of a comparable value; text goes in hex, so any bytes survive.
std::string SqlLiteral(const StoredValue& value);
