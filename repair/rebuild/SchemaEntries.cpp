/*
 * Turns the raw schema entries into lists of tables and of b-trees, and reads from a CREATE text
 * what recovery would make of it. SchemaTables feeds UnusableDefinitions, which compares the names
 * the texts define with the tables a rebuilt file really holds; its result can go to SetAside,
 * which changes the private copy. Apart from ReadSchemaTrees and SetAside, the functions work in
 * memory and run no shell.
 */
#include "SchemaEntries.h"

#include "repair/shell/ShellQuery.h"

namespace {

// Bytes from 0x80 up belong to a name, so one with UTF-8 letters is not cut at the first of them.
bool IsBareNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c >= 0x80;
}

}  // namespace

// The name ends at its closing quote or at the first byte no bare name can hold: CREATE TABLE
// "a""b"(x) gives A"B, and CREATE TABLE notes(id) gives NOTES.
std::string DefinedTableName(const std::string& createText) {
    const std::string prefix = "CREATE TABLE ";
    if (createText.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    std::size_t at = prefix.size();
    if (at >= createText.size()) {
        return {};
    }
    const char open = createText[at];
    const char close = open == '[' ? ']' : open;
    if (open == '"' || open == '[' || open == '`' || open == '\'') {
        std::string name;
        for (std::size_t i = at + 1; i < createText.size(); ++i) {
            if (createText[i] != close) {
                // A doubled quote stands for one quote within the name; square brackets have no
                // such escape, so the first ] ends the name.
                name += createText[i];
            } else if (close != ']' && i + 1 < createText.size() && createText[i + 1] == close) {
                name += close;
                ++i;
            } else {
                return name.empty() ? std::string() : UpperAscii(name);
            }
        }
        // The text ended before the quote closed, so the name cannot be relied on.
        return {};
    }
    std::size_t end = at;
    while (end < createText.size() && IsBareNameByte(static_cast<unsigned char>(createText[end]))) {
        ++end;
    }
    // No bare name starts with a digit.
    if (end == at || (createText[at] >= '0' && createText[at] <= '9')) {
        return {};
    }
    return UpperAscii(createText.substr(at, end - at));
}

std::vector<SchemaTable> SchemaTables(const StoredSchema& schema) {
    std::vector<SchemaTable> tables;
    for (const StoredEntry& entry : schema.entries) {
        // The rowid is what SetAside later addresses an entry by, so entries without a positive
        // one are of no use here.
        if (entry.type != "table" || IsSqliteOwnName(entry.name) || entry.rowid <= 0) {
            continue;
        }
        SchemaTable table;
        table.rowid = entry.rowid;
        table.rootPage = entry.rootPage;
        table.name = UpperAscii(entry.name);
        table.definedName = DefinedTableName(entry.sql.value_or(std::string()));
        tables.push_back(table);
    }
    return tables;
}

std::vector<SchemaTree> SchemaTrees(const StoredSchema& schema) {
    std::vector<SchemaTree> trees;
    for (const StoredEntry& entry : schema.entries) {
        // Views and triggers have no pages. SQLite's own tables stay in, unlike in SchemaTables,
        // because their pages are in use too.
        if ((entry.type != "table" && entry.type != "index") || !entry.rootPageIsInteger ||
            entry.rootPage <= 0) {
            continue;
        }
        SchemaTree tree;
        tree.index = entry.type == "index";
        tree.name = entry.name;
        tree.tableName = entry.tableName;
        tree.rootPage = entry.rootPage;
        tree.definition = entry.sql;
        trees.push_back(tree);
    }
    return trees;
}

// A failed read is not reported: the caller gets the trees of whatever entries were filled in,
// perhaps none.
std::vector<SchemaTree> ReadSchemaTrees(const Shell& shell, const std::wstring& databasePath) {
    StoredSchema schema;
    (void)ReadStoredSchema(shell, databasePath, schema);
    return SchemaTrees(schema);
}

bool DefinesTableWithoutRowid(const std::string& createText) {
    // Searching after the last parenthesis keeps a column called "without" from being taken for
    // the option.
    const std::size_t close = createText.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    const std::string options = UpperAscii(createText.substr(close + 1));
    const std::size_t without = options.find("WITHOUT");
    return without != std::string::npos && options.find("ROWID", without) != std::string::npos;
}

std::map<std::string, long long> RootPages(const std::vector<SchemaTable>& tables) {
    std::map<std::string, long long> roots;
    for (const SchemaTable& table : tables) {
        if (table.rootPage > 0) {
            // Where two entries share a name, the later one's root page stands.
            roots[table.name] = table.rootPage;
        }
    }
    return roots;
}

std::vector<SchemaTable> UnusableDefinitions(const std::vector<SchemaTable>& tables,
                                             const std::set<std::string>& tableHexNames) {
    std::vector<SchemaTable> unusable;
    for (const SchemaTable& table : tables) {
        // Looks up the name from the CREATE text, not the entry's name column, since recovery runs
        // that text and the table gets the name written there.
        if (table.rootPage > 0 && (table.definedName.empty() ||
                                   tableHexNames.count(HexOf(table.definedName)) == 0)) {
            unusable.push_back(table);
        }
    }
    return unusable;
}

bool SetAside(const Shell& shell, const std::wstring& databasePath,
              const std::vector<SchemaTable>& entries) {
    std::string rowids;
    for (const SchemaTable& entry : entries) {
        rowids += (rowids.empty() ? "" : ", ") + std::to_string(entry.rowid);
    }
    // Nothing to set aside counts as success, and the database is not written.
    if (rowids.empty()) {
        return true;
    }
    return Execute(shell, databasePath,
                   std::string(kTolerantSchemaSql) +
                       "UPDATE sqlite_schema SET rootpage = 0 WHERE rowid IN (" + rowids + ");\n");
}
