#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DamagedPages.h"
#include "IndexedRows.h"
#include "ModelRecovery.h"
#include "RecoveryPass.h"
#include "repair/rebuild/CollectionSnapshot.h"
#include "repair/shell/Shell.h"

// What becomes of the rows a page-by-page recovery found, after the rebuild and before the
// result's check: what was placed, what the damaged file's indexes prove, what a model
// collection was used for.
struct RecoveredRows {
    bool settlingFailed = false;  // placing lost rows failed: they all stayed in lost_and_found
    // Tables the file can no longer define whose rows wait in lost_and_found: another
    // collection's definitions may do, if the user has one.
    std::vector<std::string> undefinedTables;
    LossCount losses;
    ModelUse model;
};

// Settles lost_and_found into the collection tables, and names the tables whose rows still wait
// there for a definition.
// rebuiltTables: the result's tables as the rebuild left them.
RecoveredRows PlaceLostRows(const Shell& shell, const std::wstring& resultPath,
                            const RecoveryFacts& facts, std::set<std::string> rebuiltTables);

// The damaged copy's own pages, read once for every judgement of the file; nothing where they
// cannot be read.
std::optional<DamagedPages> ReadCopysPages(const CollectionSnapshot& snapshot,
                                           const RecoveryFacts& facts);

// Only once the rows are placed is it known which came back whole; the copy's indexes tell the
// rest. Rows read from pages the file does not prove go first where the indexes contradict
// them; then the rows the indexes prove come back in part, or whole from older copies of their
// pages, values on broken overflow chains become NULL, and what is still lost is counted.
void BringBackProvenRows(const Shell& shell, const DamagedPages& damaged,
                         const std::wstring& resultPath, RecoveredRows& rows);
