#pragma once

#include <set>
#include <string>
#include <vector>

#include "DamagedPages.h"
#include "ModelDefinitions.h"
#include "RecoveryPass.h"
#include "repair/rebuild/SchemaMatch.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"

// When the damaged file can no longer define a collection table whose rows recovery found, the
// tables are made from a model collection's definitions and the rows put into them.

// The collection tables the rebuilt file lacks while rows wait in lost_and_found: only then can
// a model's definitions help. Empty otherwise, and when the file cannot be read. tables: its
// tables as ListTables gives them.
std::vector<std::string> TablesWithoutDefinitions(const Shell& shell,
                                                  const std::wstring& resultPath,
                                                  const std::set<std::string>& tables);

// What using a model came to.
struct ModelUse {
    ModelProblem problem = ModelProblem::None;
    std::wstring modelPath;       // the model's full path where a table made from it got rows
    bool settlingFailed = false;  // making the tables or placing rows failed: nothing changed
    // Tables whose model definition the damaged file's evidence contradicts: not made.
    std::vector<std::string> refusedTables;
    // Tables made from the model, with rows, whose column order nothing in the file could check.
    std::vector<std::string> uncheckedTables;
    // Every table of the result whose definition is the model's.
    std::vector<std::string> madeTables;
};

// Copies the model into the run folder and checks it; makes those of the missing collection
// tables it defines, and their catalogue indexes; tries the placement and keeps only the tables
// the damaged file's evidence does not contradict (damaged: its pages, where they could be
// read); and places the lost rows by the usual rules and the model rules. Where the damaged file's header is lost, the model's
// header fields are taken too. When no table made so receives a row, they are dropped again and
// the result is as it was. The definitions that were kept are added to exported, so that the
// result's check expects them.
ModelUse UseModel(const Shell& shell, const RunFolder& folder, const std::wstring& inputPath,
                  const std::wstring& chosenPath, const std::wstring& resultPath,
                  const std::vector<std::string>& missingTables, const RecoveryFacts& facts,
                  const DamagedPages* damaged, ExportedSchema& exported);
