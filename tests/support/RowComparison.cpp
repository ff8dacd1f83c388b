#include "RowComparison.h"

#include "Database.h"

namespace testing_support {

RowComparison CompareWithOriginal(const std::filesystem::path& result,
                                  const std::filesystem::path& original, const std::string& table,
                                  const std::vector<std::string>& columns) {
    Database db(result);
    db.Exec("ATTACH '" + original.u8string() + "' AS o;");
    std::string same;     // every column as the original's
    std::string fitting;  // every column as the original's, or NULL
    std::string wrongValues;
    for (const std::string& column : columns) {
        const std::string r = "r.\"" + column + "\"";
        const std::string o = "o.\"" + column + "\"";
        same += (same.empty() ? "" : " AND ") + r + " IS " + o;
        fitting += std::string(fitting.empty() ? "" : " AND ") + "(" + r + " IS " + o + " OR " + r + " IS NULL)";
        wrongValues += (wrongValues.empty() ? "" : " + ") + std::string("(") + r + " IS NOT NULL AND " +
                       r + " IS NOT " + o + ")";
    }
    const std::string joined = " FROM main.\"" + table + "\" AS r JOIN o.\"" + table +
                               "\" AS o ON o.rowid = r.rowid";
    RowComparison comparison;
    comparison.whole = db.Scalar("SELECT count(*)" + joined + " WHERE " + same);
    comparison.partial = db.Scalar("SELECT count(*)" + joined + " WHERE NOT (" + same + ") AND " + fitting);
    comparison.differing = db.Scalar("SELECT count(*)" + joined + " WHERE NOT (" + fitting + ")");
    comparison.differingValues = db.Scalar("SELECT ifnull(sum(" + wrongValues + "), 0)" + joined);
    comparison.invented = db.Scalar("SELECT count(*) FROM main.\"" + table +
                                    "\" WHERE rowid NOT IN (SELECT rowid FROM o.\"" + table + "\")");
    comparison.missing = db.Scalar("SELECT count(*) FROM o.\"" + table +
                                   "\" WHERE rowid NOT IN (SELECT rowid FROM main.\"" + table + "\")");
    return comparison;
}

std::vector<std::string> ColumnsOf(const std::filesystem::path& file, const std::string& table) {
    return Database(file).Column("SELECT name FROM pragma_table_info('" + table + "')");
}

}  // namespace testing_support
