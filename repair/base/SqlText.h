#pragma once

#include <string>
#include <vector>

// SQL text and the shell's answers as text: names quoted for SQL, hex forms, columns of a
// result line. Nothing here runs the shell.

// The columns of one result line.
std::vector<std::string> SplitColumns(const std::string& line);

// A column's whole-number value, or -1 when it holds anything else.
long long ParseNumber(const std::string& column);

// The upper-case hex form of text, for comparing names read from a file without putting them
// into SQL; and back. A database's text comes back from the shell in hex wherever it could hold
// the column separator or a line end.
std::string HexOf(const std::string& text);
std::string FromHex(const std::string& hex);
// Text with its ASCII letters in upper case, as SQLite folds names (it leaves other letters).
std::string UpperAscii(std::string text);
// A name as it stands in SQL: names come from a file and are quoted, never written bare.
std::string QuotedName(const std::string& name);
// The SQL condition that a column of pragma_table_info(table) is its table's rowid: the table's
// only key, declared INTEGER, and not DESC (SQLite gives such a key an index of its own instead).
// table is an SQL expression for the table's name; column names the row of pragma_table_info
// ("c" for an alias c, empty where the row's columns stand bare).
std::string IsRowidColumnSql(const std::string& table, const std::string& column);

// True for an even number of upper-case hex digits: what hex() gives.
bool IsHex(const std::string& text);
