#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace testing_support {

// A direct SQLite connection for building fixture collections and reading results back.
class Database {
public:
    explicit Database(const std::filesystem::path& path);
    // Through the named VFS (see WriteLog), with no memory-mapped reads.
    Database(const std::filesystem::path& path, const char* vfs);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs SQL statements; throws with SQLite's message on error.
    void Exec(const std::string& sql);
    // The first column of every row, as text ("NULL" for null).
    std::vector<std::string> Column(const std::string& sql);
    long long Scalar(const std::string& sql);
    bool HasTable(const std::string& name);
    // Has every page keep bytes at its end out of the b-tree (as an encryption extension does);
    // takes effect only before the file's first page is written.
    void ReserveBytes(int bytes);

private:
    sqlite3* db_ = nullptr;
};

// The three tables as the catalogue defines them, without a closing semicolon; CreateCollection
// makes them so.
extern const char kCategoriesDefinition[];
extern const char kRecordsDefinition[];
extern const char kAttachmentsDefinition[];
// The records table's text with more column definitions (", X TEXT") before its closing
// parenthesis.
std::string RecordsDefinitionWith(const std::string& moreColumns);

// A small collection with the three tables the repair knows, rows with CR LF and non-ASCII text,
// and attachments with binary blobs; with the catalogue's indexes when asked.
enum class Indexes { None, Catalogue };
void CreateCollection(const std::filesystem::path& path, int records, int categories,
                      int attachments, Indexes indexes = Indexes::None);

// The indexes the catalogue keeps on its three tables.
void AddCatalogueIndexes(const std::filesystem::path& path);

// Damage as a crash or a bad disk leaves it: one page of a database file of 4096-byte pages
// zeroed. The first page of the named table or index of the given dbstat page type
// ('internal', 'leaf'), or 0 when it has none.
void ZeroPage(const std::filesystem::path& file, long long page);
long long FirstPageOf(const std::filesystem::path& file, const std::string& name,
                      const std::string& pageType);

// Flips bytes of a table's CREATE text on page 1, where SQLite keeps the schema: its opening
// parenthesis and its last byte. Throws when the text is not on page 1.
void GarbleDefinition(const std::filesystem::path& file, const std::string& definitionStart);

}  // namespace testing_support
