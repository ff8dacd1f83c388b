#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Shell.h"
#include "repair/base/TextEncoding.h"
#include "repair/base/SqlText.h"
#include "repair/base/Outcome.h"

// Questions to a database, asked through the shell in safe mode so that nothing stored in the
// database can make the shell run a command or write a file. The SQL goes to the shell's
// standard input; the shell stops at the first statement that fails (-bail).

// Whether the shell may change the database: a read-only run cannot roll back a hot journal.
enum class Access { ReadOnly, Writable };

// Shell options that let it read the database through a memory map of up to 256 MiB: reading a
// large file page by page through the file API is many times slower under some Windows layers.
inline constexpr wchar_t kMappedReading[] = L"-mmap 268435456 ";

// The lines of a query's result (list mode, '|' between columns, no header), line ends removed,
// and how the shell run ended.
struct [[nodiscard]] QueryResult {
    ShellRun run;
    std::vector<std::string> lines;

    bool Succeeded() const { return run.Clean(); }
};

// databasePath is the file the shell opens: a name inside the run folder or a full path.
QueryResult Query(const Shell& shell, const std::wstring& databasePath, const std::string& sql,
                  Access access = Access::ReadOnly, const std::wstring& options = L"");

// Runs SQL that changes the database, with the database's triggers unable to fire; true only
// when every statement succeeded. With -bail and a transaction around the SQL, a failure leaves
// the database as it was.
[[nodiscard]] bool Execute(const Shell& shell, const std::wstring& databasePath,
                           const std::string& sql);

// The lines of a query's result that carry the given tag as their first column, split into
// columns with the tag removed. Whatever else the shell printed (the answers of a tolerant
// reading's settings, say) is passed over.
std::vector<std::vector<std::string>> TaggedRows(const QueryResult& result, const std::string& tag);

// A damaged schema only loads with the schema writable and the shell's defensive mode off; then
// SQLite passes over entries it cannot parse instead of refusing the whole file.
inline constexpr char kTolerantSchemaSql[] =
    ".dbconfig defensive off\nPRAGMA writable_schema=ON;\n";
// Ends a tolerant reading in a shell that keeps running: the schema is read again, strictly,
// by the next statement, as a shell of its own would read it (whose defensive mode is off).
inline constexpr char kStrictSchemaSql[] = "PRAGMA writable_schema=RESET;\n";

// A line of SQL that reports the database's text encoding, and its answer in a query's result
// (UTF-8 where the line is missing): text in hex() comes in that encoding.
inline constexpr char kEncodingSql[] = "SELECT 'encoding', encoding FROM pragma_encoding;\n";
TextEncoding ReportedEncoding(const QueryResult& result);

// Whole: SQLite's full integrity check answers exactly "ok" (every index agrees with its table
// too). Healthy: its quick check does, which leaves the indexes' entries unchecked.
enum class Health { Whole, Healthy, Damaged };

// Healthy or Damaged by the shell's quick integrity check; with wholeCheckFirst, the full check
// is asked first (to its first finding): where it passes, the file is Whole, and where it finds
// a fault in the pages of a tree, Damaged, without a quick check. The checks may
// roll back a hot journal into the database, so they are for private copies only. Fails only
// when the shell could not be run at all.
Outcome CheckHealth(const Shell& shell, const std::wstring& databasePath, bool wholeCheckFirst,
                    Health& health);

// The names of the tables a database holds, upper case, in hex.
Outcome ListTables(const Shell& shell, const std::wstring& databasePath,
                   std::set<std::string>& hexNames);

// Row counts of the given tables, which must all exist, keyed by the names as given. Names are
// our own, never read from a file.
Outcome CountRows(const Shell& shell, const std::wstring& databasePath,
                  const std::vector<std::string>& tableNames,
                  std::map<std::string, long long>& counts);

// Those of the given table names whose table the database holds.
std::vector<std::string> PresentTables(const std::set<std::string>& hexNames,
                                       const std::vector<std::string>& tableNames);
