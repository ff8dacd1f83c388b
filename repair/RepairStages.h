#pragma once

#include <string>

#include "RepairRun.h"

// The stages of a repair, in the order the procedure calls them. Each reads and writes the run
// and returns at once where an earlier stage failed; the stages of a page-by-page recovery
// return at once too where the plan is a dump.

// The run folder, the shell's image written into it and the job the shells run in; an earlier
// result that could not be replaced ends the run here.
void Prepare(RepairRun& run, const std::wstring& tempDirectory, const std::wstring& inputPath);
// The private copy with its companions, each judged by what it does to the collection.
void CopyCollection(RepairRun& run);
// The copy's health, and the export it takes: a dump, or a page-by-page recovery.
void PlanTheExport(RepairRun& run);
// The unfinished result, built from the export; a recovery goes once more over definitions it
// could not use.
void RebuildResult(RepairRun& run);
// Recovery: lost_and_found settled into the collection tables, and the copy's pages read.
void SettleRows(RepairRun& run);
// Recovery: where tables lost their definitions, the user is asked for a model collection.
void AskForAModel(RepairRun& run);
// Recovery: the rows the copy's indexes prove, back in part or from older copies of pages.
void RestoreIndexedRows(RepairRun& run);
// Recovery: the pages the moved rows left behind, given back.
void ReturnFreePages(RepairRun& run);
// The result against the copy: tables, definitions, rows.
void CheckTheResult(RepairRun& run);
// A dump that lost rows the copy holds is not the end: true where the plan turned to a
// page-by-page recovery, to be rebuilt again.
bool TurnedToRecovery(RepairRun& run);
// The result into place as _fixed.kvx, or rows of no collection table kept as _rescued.kvx.
void CommitOrRescue(RepairRun& run);
