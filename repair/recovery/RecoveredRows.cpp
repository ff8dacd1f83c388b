#include "RecoveredRows.h"

#include <optional>

#include "BrokenChains.h"
#include "BrokenPageRows.h"
#include "DamagedPages.h"
#include "LostAndFound.h"
#include "repair/CollectionSchema.h"
#include "repair/RepairMessages.h"
#include "repair/RepairReport.h"
#include "repair/rebuild/CollectionSnapshot.h"

RecoveredRows SettleRecoveredRows(const Shell& shell, const RunFolder& folder,
                                  const CollectionSnapshot& snapshot,
                                  const std::wstring& inputPath, const std::wstring& resultPath,
                                  const RecoveryFacts& facts, ExportedSchema& exported,
                                  RepairOwner& owner, const CancelToken& cancel) {
    RecoveredRows rows;
    rows.settlingFailed = SettleLostRows(shell, resultPath, kCollectionTables, facts.rootPages,
                                         facts.placement) == Settlement::Failed;
    const std::optional<DamagedPages> damaged =
        ReadDamagedPages(snapshot.Path(), facts.schemaTrees, snapshot.KeptWalPath(),
                         snapshot.KeptJournalPath());
    // Rows whose tables the file can no longer define: another collection's definitions may
    // do, if the user has one.
    const std::vector<std::string> undefined =
        rows.settlingFailed ? std::vector<std::string>{} : TablesWithoutDefinitions(shell, resultPath);
    if (!undefined.empty()) {
        const std::wstring chosen = owner.ChooseCollectionFile(kModelQuestionText, kModelQuestionCaption);
        if (!chosen.empty() && !cancel.IsCancelled()) {
            rows.model = UseModel(shell, folder, inputPath, chosen, resultPath, undefined, facts,
                                  damaged ? &*damaged : nullptr, exported);
        }
        if (rows.model.problem != ModelProblem::None) {
            owner.ShowMessageBox(ModelProblemText(rows.model.problem), kErrorCaption);
        }
        if (cancel.IsCancelled()) {
            return rows;
        }
        rows.settlingFailed = rows.model.settlingFailed;
    }
    // Only now is it known which rows came back whole; the copy's indexes tell the rest. Rows
    // read from pages the file does not prove go first where the indexes contradict them.
    if (damaged) {
        const std::optional<std::vector<RebuiltTable>> rebuilt =
            ReadRebuiltTables(shell, resultPath, kCollectionTables);
        if (rebuilt) {
            (void)JudgeRowsOfBrokenPages(shell, *damaged, resultPath, *rebuilt);
        }
        rows.losses = BringBackIndexedRows(shell, *damaged, resultPath, kCollectionTables);
        if (rebuilt) {
            for (const auto& [table, count] :
                 NullValuesOfBrokenChains(shell, *damaged, resultPath, *rebuilt)) {
                rows.losses[table].valuesLost += count;
            }
        }
    }
    return rows;
}
