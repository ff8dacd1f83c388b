/*
 * Turns the evidence for missing rows into one SQL script, runs it on the rebuilt file, and
 * settles the loss figures from what the script reports. Each table starts with all its proven
 * rows as lost, and the reported counts then move rows out of that figure.
 */
#include "IndexedRows.h"

#include "IndexEvidence.h"
#include "PartialRows.h"
#include "RebuiltLayout.h"
#include "repair/shell/ShellQuery.h"

LossCount BringBackIndexedRows(const Shell& shell, const DamagedPages& damaged,
                               const std::wstring& rebuiltPath,
                               const std::vector<RebuiltTable>& rebuilt) {
    const std::map<std::string, TableEvidence> evidence = CollectIndexEvidence(damaged, rebuilt);
    LossCount losses;
    std::vector<std::string> tables;
    std::string sql;
    for (const auto& [table, tableEvidence] : evidence) {
        if (!tableEvidence.readable) {
            continue;
        }
        // Made even when no row is missing, so a readable table with no loss differs from one
        // nothing is known of.
        TableLoss& loss = losses[table];
        loss.lost = static_cast<long long>(tableEvidence.missingRows.size());
        for (const PartialRow& row : tableEvidence.missingRows) {
            loss.mayBeOutOfDate.insert(row.unvouched.begin(), row.unvouched.end());
        }
        // The position in tables is the number the result rows name the table by, so it is taken
        // before the push_back.
        sql += PartialRowsSql(tables.size(), table, tableEvidence);
        tables.push_back(table);
    }
    if (sql.empty()) {
        return losses;
    }
    // One transaction: the shell stops at the first statement that fails, and whatever was
    // inserted before goes with the rollback.
    QueryResult inserted = Query(shell, rebuiltPath, "BEGIN;\n" + sql + "COMMIT;\n",
                                 Access::Writable, L"-cmd \".dbconfig enable_trigger off\" ");
    if (!inserted.Succeeded()) {
        // No row went in, so no column can be out of date; lost keeps its full count.
        for (auto& [table, loss] : losses) {
            loss.mayBeOutOfDate.clear();
        }
        return losses;
    }
    for (const auto& [tag, counted] : {std::pair{kInsertedTag, &TableLoss::partial},
                                       std::pair{kRestoredTag, &TableLoss::restored},
                                       std::pair{kOlderStateTag, &TableLoss::older}}) {
        for (const std::vector<std::string>& row : TaggedRows(inserted, tag)) {
            // A row of another shape gives -1 for both numbers, and the count check then keeps it
            // from indexing tables.
            long long table = row.size() == 2 ? ParseNumber(row[0]) : -1;
            long long count = table >= 0 ? ParseNumber(row[1]) : -1;
            if (table < static_cast<long long>(tables.size()) && count >= 0) {
                TableLoss& loss = losses[tables[table]];
                loss.*counted += count;
                // With 5 lost, 3 partial and 1 restored leave 1.
                loss.lost -= count;
            }
        }
    }
    // The columns were gathered before the insert; they matter only if an older row really went
    // in.
    for (auto& [table, loss] : losses) {
        if (loss.older == 0) {
            loss.mayBeOutOfDate.clear();
        }
    }
    return losses;
}
