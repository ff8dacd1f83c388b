/*
 * Puts the steps in order that bring lost rows back into a result file; the work of each step is
 * done elsewhere. PlaceLostRows fills a RecoveredRows, and BringBackProvenRows later adds its
 * losses to the same record.
 */
#include "RecoveredRows.h"

#include "BrokenChains.h"
#include "BrokenPageRows.h"
#include "LostAndFound.h"
#include "repair/base/CollectionSchema.h"

RecoveredRows PlaceLostRows(const Shell& shell, const std::wstring& resultPath,
                            const RecoveryFacts& facts, std::set<std::string> rebuiltTables) {
    RecoveredRows rows;
    rows.settlingFailed = SettleLostRows(shell, resultPath, rebuiltTables, kCollectionTables,
                                         facts.rootPages, facts.placement) == Settlement::Failed;
    if (!rows.settlingFailed) {
        rows.undefinedTables = TablesWithoutDefinitions(shell, resultPath, rebuiltTables);
    }
    return rows;
}

std::optional<DamagedPages> ReadCopysPages(const CollectionSnapshot& snapshot,
                                           const RecoveryFacts& facts) {
    return ReadDamagedPages(snapshot.Path(), facts.schemaTrees, snapshot.KeptWalPath(),
                            snapshot.KeptJournalPath());
}

void BringBackProvenRows(const Shell& shell, const DamagedPages& damaged,
                         const std::wstring& resultPath, RecoveredRows& rows) {
    std::optional<std::vector<RebuiltTable>> rebuilt =
        ReadRebuiltTables(shell, resultPath, kCollectionTables);
    // If the tables cannot be read, rows stays as it was; the caller gets no other sign of it.
    if (!rebuilt) {
        return;
    }
    (void)JudgeRowsOfBrokenPages(shell, damaged, resultPath, *rebuilt);
    // The judge may have taken rows out; the tables' layout stands.
    if (ReadPresentRows(shell, resultPath, *rebuilt)) {
        rows.losses = BringBackIndexedRows(shell, damaged, resultPath, *rebuilt);
    }
    // Has to come after the assignment to losses above, which would wipe out the counts added
    // here. It runs even if the present rows could not be read again.
    for (const auto& [table, count] : NullValuesOfBrokenChains(shell, damaged, resultPath, *rebuilt)) {
        rows.losses[table].valuesLost += count;
    }
}
