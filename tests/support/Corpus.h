#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Collection tables in the order reports list them.
extern const std::vector<std::string> kCollectionTables;

using TableCounts = std::map<std::string, long long>;

// One damaged collection of the corruption corpus: the file (and any journal files beside it),
// the rows that the collection held before the damage, and those of them whose pages the damage
// did not touch at all.
struct CorpusCase {
    std::string name;
    std::filesystem::path file;
    TableCounts original;
    TableCounts untouched;
};

// The names of the corpus cases, in a fixed order.
std::vector<std::string> CorpusCaseNames();

// Builds the synthetic collection in folder and damages it the way the named case says.
// Deterministic: the same name gives the same damage.
CorpusCase MakeCorpusCase(const std::string& name, const std::filesystem::path& folder);

// Rows per collection table in a database file; tables that are missing or unreadable count 0.
// Rows in lost_and_found are counted under that name too.
TableCounts CountCollectionRows(const std::filesystem::path& database);

// What the shell alone gets back from the damaged file: its output for the given command
// (".dump" or ".recover") replayed into a new database, counted. Works on copies of the files.
TableCounts ShellBaseline(const std::wstring& shellPath, const CorpusCase& corpusCase,
                          const std::wstring& command, const std::filesystem::path& workFolder);

}  // namespace testing_support
