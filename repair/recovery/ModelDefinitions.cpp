/*
 * Decides whether a private copy of another collection can serve as a model and, if so, collects
 * its table definitions. The integrity check has to pass before the schema is queried; the tagged
 * rows of that one query then fill the definitions in stages, first the tables, then their columns
 * and rowid positions. A separate helper compares file identities, so that the damaged collection
 * is not taken as its own model.
 */
#include "ModelDefinitions.h"

#include <windows.h>

#include "repair/rebuild/SchemaEntries.h"
#include "repair/base/CollectionSchema.h"
#include "repair/rebuild/StatementText.h"
#include "repair/shell/ShellQuery.h"
#include "winkit/Handle.h"

namespace {

// A damaged file gives the check's findings, or stops the shell with an error where it cannot
// even be checked; a file that is no database gives nothing at all.
constexpr char kCheckSql[] = "PRAGMA integrity_check;\n";

// Names and SQL travel as hex, so line breaks or separators inside them cannot break up the
// shell's output. In LIKE a bare underscore matches any character, hence the escape. The order by
// cid is what gives columnOrder its meaning.
const std::string kModelSql =
    std::string(kEncodingSql) +
    "SELECT 'table', hex(upper(name)), hex(name), hex(sql) FROM sqlite_schema"
    " WHERE type = 'table';\n"
    "SELECT 'column', hex(upper(m.name)), hex(upper(c.name)), hex(c.type)"
    " FROM sqlite_schema AS m, pragma_table_info(m.name) AS c"
    " WHERE m.type = 'table' AND upper(m.name) LIKE 'KORVANEL!_%' ESCAPE '!'"
    " ORDER BY m.name, c.cid;\n"
    // The column that is the rowid.
    "SELECT 'rowidkey', hex(upper(m.name)), c.cid FROM sqlite_schema AS m,"
    " pragma_table_info(m.name) AS c WHERE m.type = 'table'"
    " AND upper(m.name) LIKE 'KORVANEL!_%' ESCAPE '!' AND " +
    IsRowidColumnSql("m.name", "c") + ";\n";

}  // namespace

ModelProblem ReadModelDefinitions(const Shell& shell, const std::wstring& copyName,
                                  std::vector<ModelDefinition>& definitions) {
    definitions.clear();
    QueryResult checked = Query(shell, copyName, kCheckSql, Access::Writable);
    if (checked.lines.empty()) {
        return ModelProblem::NotReadable;
    }
    // The check reports a sound file as the single line "ok"; findings, extra lines or a shell
    // error all count as damage.
    if (!checked.Succeeded() || checked.lines != std::vector<std::string>{"ok"}) {
        return ModelProblem::Damaged;
    }
    QueryResult result = Query(shell, copyName, kModelSql);
    if (!result.Succeeded()) {
        return ModelProblem::NotReadable;
    }
    const TextEncoding encoding = ReportedEncoding(result);
    for (const std::vector<std::string>& row : TaggedRows(result, "table")) {
        if (row.size() != 3 || !IsHex(row[0]) || !IsHex(row[1]) || !IsHex(row[2])) {
            continue;
        }
        const std::string name = Utf8FromStored(FromHex(row[0]), encoding);
        const std::string text = Utf8FromStored(FromHex(row[2]), encoding);
        for (const std::string& table : kCollectionTables) {
            // The text is later run as SQL to make the table, so an embedded NUL, a second
            // statement or a definition of some other table rules the entry out.
            if (name == table && text.find('\0') == std::string::npos &&
                ReadStatementShape(text) == StatementShape::One &&
                DefinedTableName(text) == table) {
                definitions.push_back({table, Utf8FromStored(FromHex(row[1]), encoding), text, {}, {}, {}, -1});
            }
        }
    }
    for (const std::vector<std::string>& row : TaggedRows(result, "column")) {
        if (row.size() != 3 || !IsHex(row[0]) || !IsHex(row[1]) || !IsHex(row[2])) {
            continue;
        }
        const std::string table = Utf8FromStored(FromHex(row[0]), encoding);
        // Columns of tables that were not accepted above match no definition here and are dropped.
        for (ModelDefinition& definition : definitions) {
            if (definition.table == table) {
                const std::string column = Utf8FromStored(FromHex(row[1]), encoding);
                definition.columns.insert(column);
                definition.columnOrder.push_back(column);
                definition.declaredTypes[column] = Utf8FromStored(FromHex(row[2]), encoding);
            }
        }
    }
    for (const std::vector<std::string>& row : TaggedRows(result, "rowidkey")) {
        // A malformed row gives an empty name, which matches no definition, so row[1] is read only
        // when it exists.
        const std::string table = row.size() == 2 && IsHex(row[0])
                                      ? Utf8FromStored(FromHex(row[0]), encoding)
                                      : std::string();
        for (ModelDefinition& definition : definitions) {
            if (definition.table == table) {
                // cid counts from 0: a rowid column declared second gives 1.
                definition.rowidColumn = static_cast<int>(ParseNumber(row[1]));
            }
        }
    }
    return definitions.empty() ? ModelProblem::NoCollectionTables : ModelProblem::None;
}

bool IsSameFile(const std::wstring& first, const std::wstring& second) {
    auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        // Asking for no access rights is enough to read a file's identity, and sharing everything
        // lets the open succeed beside other users of the file.
        winkit::Handle file(::CreateFileW(path.c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
        return file.IsOpen() && ::GetFileInformationByHandle(file.Get(), &info);
    };
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    // A file index is unique only within its volume, so the serial number must match too.
    return identity(first, a) && identity(second, b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}
