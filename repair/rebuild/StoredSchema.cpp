#include "StoredSchema.h"

#include "repair/base/SqlText.h"

namespace {

// Every column in hex, so that no byte of a damaged entry can split a line or a column. hex() of
// a number gives UTF-8 digits whatever the file's encoding: the root page is made text first,
// so that it decodes as every other text does.
const std::string kStoredSchemaSql =
    std::string(kTolerantSchemaSql) + kEncodingSql +
    "SELECT 'entry', rowid, hex(type), hex(name), hex(tbl_name), hex(CAST(rootpage AS TEXT)),"
    " typeof(rootpage) = 'integer', sql IS NULL, hex(sql) FROM sqlite_schema;\n";

}  // namespace

Outcome ReadStoredSchema(const Shell& shell, const std::wstring& databasePath,
                         StoredSchema& schema, Access access) {
    QueryResult result = Query(shell, databasePath, kStoredSchemaSql, access);
    schema = StoredSchema{};
    if (!result.run.started) {
        return Outcome::Fail(Failure::CannotStart, NotStartedDetail(result.run.startError));
    }
    schema.whole = result.Succeeded();
    if (!schema.whole) {
        schema.whyNotWhole = result.run.FirstError();
    }
    const TextEncoding encoding = ReportedEncoding(result);
    for (const std::vector<std::string>& row : TaggedRows(result, "entry")) {
        if (row.size() != 8 || !IsHex(row[1]) || !IsHex(row[2]) || !IsHex(row[3]) ||
            !IsHex(row[4]) || !IsHex(row[7])) {
            continue;
        }
        StoredEntry entry;
        entry.rowid = ParseNumber(row[0]);
        entry.type = Utf8FromStored(FromHex(row[1]), encoding);
        entry.name = Utf8FromStored(FromHex(row[2]), encoding);
        entry.tableName = Utf8FromStored(FromHex(row[3]), encoding);
        entry.rootPage = ParseNumber(Utf8FromStored(FromHex(row[4]), encoding));
        entry.rootPageIsInteger = row[5] == "1";
        if (row[6] != "1") {
            entry.sql = Utf8FromStored(FromHex(row[7]), encoding);
        }
        schema.entries.push_back(std::move(entry));
    }
    return Outcome::Ok();
}

bool IsSqliteOwnName(const std::string& name) {
    return UpperAscii(name.substr(0, 7)) == "SQLITE_";
}
