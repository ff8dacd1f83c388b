/*
 * Converts between the shell's output lines, numbers, hex and SQL text. Hex carries names through
 * output split at '|', since its digits can never be mistaken for a separator.
 */
#include "SqlText.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::vector<std::string> SplitColumns(const std::string& line) {
    std::vector<std::string> columns;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type bar = line.find('|', start);
        // Empty columns are kept: "a||b" gives three, and an empty line gives one.
        columns.push_back(line.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) {
            return columns;
        }
        start = bar + 1;
    }
}

long long ParseNumber(const std::string& column) {
    std::string digits = column.size() > 1 && column[0] == '-' ? column.substr(1) : column;
    // Eighteen digits always fit a long long, so stoll cannot overflow. The -1 for unusable text
    // is also what "-1" itself gives.
    if (!IsDigits(digits) || digits.size() > 18) {
        return -1;
    }
    return std::stoll(column);
}

std::string HexOf(const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0x0F];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string text;
    // An odd last digit is ignored, but stoi throws on a pair that does not start with a hex
    // digit, so unchecked text needs IsHex first.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// Lower-case digits are refused, as HexOf writes upper case; empty text passes.
bool IsHex(const std::string& text) {
    return text.size() % 2 == 0 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A sole INTEGER primary key is the rowid unless an index backs it, as with INTEGER PRIMARY KEY
// DESC or a WITHOUT ROWID table. The table argument goes in as an SQL expression, unquoted.
std::string IsRowidColumnSql(const std::string& table, const std::string& column) {
    const std::string of = column.empty() ? "" : column + ".";
    return "(" + of + "pk = 1 AND upper(" + of + "type) = 'INTEGER' AND (SELECT count(*) FROM"
           " pragma_table_info(" + table + ") WHERE pk > 0) = 1 AND NOT EXISTS (SELECT 1 FROM"
           " pragma_index_list(" + table + ") WHERE origin = 'pk'))";
}
