#pragma once

#include <map>
#include <string>
#include <vector>

// Read-only questions to a database, asked through the SQLite shell in safe mode so that
// nothing stored in the database can make the shell run a command or write a file.

// Runs one SQL text and returns the lines of its result (list mode, '|' between columns, no
// header), line ends removed. The SQL must not contain a double quote. A read-only run cannot
// roll back a hot journal; a writable one may change the database file.
enum class Access { ReadOnly, Writable };
std::vector<std::string> QueryLines(const std::wstring& toolPath, const std::wstring& databasePath,
                                    const std::wstring& sql, Access access = Access::ReadOnly,
                                    const std::wstring& options = L"");

// The same with several SQL texts, each its own argument; the shell stops at the first that fails.
std::vector<std::string> QueryLines(const std::wstring& toolPath, const std::wstring& databasePath,
                                    const std::vector<std::wstring>& statements,
                                    Access access = Access::ReadOnly,
                                    const std::wstring& options = L"");

// The columns of one result line.
std::vector<std::string> SplitColumns(const std::string& line);

// A column's whole-number value, or -1 when it holds anything else.
long long ParseNumber(const std::string& column);

// Shell options that let it read the database through a memory map of up to 256 MiB: reading a
// large file page by page through the file API is many times slower under some Windows layers.
inline constexpr wchar_t kMappedReading[] = L"-mmap 268435456 ";

// True when the shell's quick integrity check answers exactly "ok". The check may roll back a
// hot journal into the database, so it is for private copies only.
bool PassesQuickCheck(const std::wstring& toolPath, const std::wstring& databasePath);

// Row counts of those of the given tables that the database holds, keyed by the name as given.
// Names match case-insensitively, as SQLite's own do. A table that is absent has no entry.
std::map<std::string, long long> CountRows(const std::wstring& toolPath,
                                           const std::wstring& databasePath,
                                           const std::vector<std::string>& tableNames);
