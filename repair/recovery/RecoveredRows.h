#pragma once

#include <string>

#include "LossCount.h"
#include "ModelRecovery.h"
#include "RecoveryPass.h"
#include "repair/RepairOwner.h"
#include "repair/progress/CancelToken.h"
#include "repair/rebuild/CollectionSnapshot.h"
#include "repair/rebuild/SchemaMatch.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"

// What becomes of the rows a page-by-page recovery found, after the rebuild and before the
// result's check: what was placed, what the damaged file's indexes prove, what a model
// collection was used for.
struct RecoveredRows {
    bool settlingFailed = false;  // placing lost rows failed: they all stayed in lost_and_found
    LossCount losses;
    ModelUse model;
};

// Settles lost_and_found; where the file can no longer define tables whose rows wait there,
// asks the owner for a model collection (and shows why one cannot serve); then brings back in
// part, or whole from older copies of their pages that the collection's journal files held,
// the rows the damaged copy's indexes prove, and counts what was lost. Every judgement of the
// damaged file reads the copy's own pages once. A definition taken from a model is added
// to exported. Returns early where cancel was set meanwhile.
RecoveredRows SettleRecoveredRows(const Shell& shell, const RunFolder& folder,
                                  const CollectionSnapshot& snapshot,
                                  const std::wstring& inputPath, const std::wstring& resultPath,
                                  const RecoveryFacts& facts, ExportedSchema& exported,
                                  RepairOwner& owner, const CancelToken& cancel);
