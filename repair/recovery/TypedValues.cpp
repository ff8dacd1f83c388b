/*
 * Carries SQL values through the shell's text output as typed tokens. TypedValueSql writes the
 * expression that makes a token in the query, and ParseTypedValue reads it back; the two must
 * agree on the letters n, i, r, t and b.
 */
#include "TypedValues.h"

#include <cerrno>
#include <cstdlib>

#include "repair/shell/ShellQuery.h"

// Integer -7 gives "i-7", text "hi" gives "t6869" and NULL just "n". The expression is repeated in
// each branch, so it should be a plain one such as a quoted column name.
std::string TypedValueSql(const std::string& expression) {
    return "CASE typeof(" + expression + ") WHEN 'null' THEN 'n' WHEN 'integer' THEN 'i' || " +
           expression + " WHEN 'real' THEN 'r' || quote(" + expression +
           ") WHEN 'text' THEN 't' || hex(" + expression + ") ELSE 'b' || hex(" + expression +
           ") END";
}

std::optional<StoredValue> ParseTypedValue(const std::string& token) {
    if (token.empty()) {
        return std::nullopt;
    }
    const std::string rest = token.substr(1);
    StoredValue value;
    switch (token[0]) {
        case 'n':
            return rest.empty() ? std::optional<StoredValue>(value) : std::nullopt;
        case 'i': {
            const std::size_t sign = !rest.empty() && rest[0] == '-' ? 1 : 0;
            // A lone "-" is refused. The longest valid number, -9223372036854775808, has 20
            // characters.
            if (rest.size() <= sign || rest.size() > 20 ||
                rest.find_first_not_of("0123456789", sign) != std::string::npos) {
                return std::nullopt;
            }
            // strtoll reports overflow only through errno and never resets it, so an older error
            // would refuse a good number.
            errno = 0;
            char* end = nullptr;
            const long long number = std::strtoll(rest.c_str(), &end, 10);
            if (errno != 0 || *end != '\0') {
                return std::nullopt;
            }
            value.type = StoredValue::Type::Integer;
            value.integer = number;
            return value;
        }
        case 'r': {
            // Keeps out words such as "inf" and "nan", which strtod would accept.
            if (rest.empty() || rest.find_first_not_of("0123456789+-.eE") != std::string::npos) {
                return std::nullopt;
            }
            char* end = nullptr;
            value.type = StoredValue::Type::Real;
            value.real = std::strtod(rest.c_str(), &end);
            if (*end != '\0') {
                return std::nullopt;
            }
            return ComparableValue(value, TextEncoding::Utf8);
        }
        case 't':
        case 'b':
            if (!IsHex(rest)) {
                return std::nullopt;
            }
            value.type = token[0] == 't' ? StoredValue::Type::Text : StoredValue::Type::Blob;
            value.bytes = FromHex(rest);
            return value;
        default:
            return std::nullopt;
    }
}
