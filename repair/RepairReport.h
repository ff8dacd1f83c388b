#pragma once

#include <string>
#include <vector>

#include "repair/base/Outcome.h"
#include "repair/rebuild/ResultCheck.h"
#include "repair/rebuild/SafeDefinitions.h"
#include "repair/recovery/IndexedRows.h"
#include "repair/recovery/ModelRecovery.h"

// The one message box that ends a repair.
struct RepairReport {
    std::wstring text;
    std::wstring caption;
    bool information = false;  // shown with the information icon; the others have none
};

// The files beside the collection that were another database's and set aside: their paths,
// empty for none.
struct SetAsideCompanions {
    std::wstring log;
    std::wstring journal;
};

// The error box: its first line names the input; for a failure its reason follows after an
// empty line. A rebuilt file without any collection table has no reason to add.
RepairReport FailureReport(const std::wstring& inputPath, const Outcome& outcome);

// The result box: where the repaired file is, what it holds, the log of another database set
// aside, the model whose definitions it
// took (if any) and the tables for which it was refused or could not be checked, what came back
// only in part and what was lost, the collection tables recovery could not rebuild, the
// definitions that were cut back or left out, and what stayed in lost_and_found.
RepairReport SuccessReport(const std::wstring& fixedPath, const RebuiltContents& contents,
                           const std::vector<std::string>& unbuiltTables, bool settlingFailed,
                           const std::vector<UnsafeDefinition>& unsafeDefinitions = {},
                           const LossCount& losses = {}, const ModelUse& model = {},
                           const SetAsideCompanions& setAside = {});

// The sentence of the error box that says why a chosen model cannot be used.
std::wstring ModelProblemText(ModelProblem problem);

// The error box of a recovery that found rows but could rebuild no collection table: its first
// line, then how many rows were kept and where, how many each kept table holds, the index
// entries kept beside them, and the tables a model was refused for.
RepairReport RescueReport(const std::wstring& inputPath, const RebuiltContents& contents,
                          const std::wstring& rescuedPath, const ModelUse& model = {},
                          const SetAsideCompanions& setAside = {});

// The box of a repair the user cancelled.
RepairReport CancelledReport();

// The sentence that says why, without the box around it; empty where there is none.
std::wstring FailureSentence(const Outcome& outcome);
