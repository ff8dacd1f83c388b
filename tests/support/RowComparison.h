#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A repaired table held against the intact original, row by row by rowid (or key).
struct RowComparison {
    long long whole = 0;      // rows equal to the original's in every column
    long long partial = 0;    // rows that hold the original's values or NULL, and some NULL
    long long differing = 0;  // rows with a value in a column that the original row does not hold
    long long invented = 0;   // rowids the original does not hold: made up, or deleted before
    long long missing = 0;    // rows of the original the result lacks
    long long differingValues = 0;  // values in all that the original does not hold
};

// columns: the table's columns, all compared; key: what names a row (a table without rowids
// names its key's column).
RowComparison CompareWithOriginal(const std::filesystem::path& result,
                                  const std::filesystem::path& original, const std::string& table,
                                  const std::vector<std::string>& columns,
                                  const std::string& key = "rowid");

// A name as it stands in SQL, in double quotes.
std::string Quoted(const std::string& name);

// The columns of a table as a database defines them.
std::vector<std::string> ColumnsOf(const std::filesystem::path& file, const std::string& table);

}  // namespace testing_support
