#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "repair/rebuild/AtomicResult.h"
#include "repair/base/Outcome.h"
#include "repair/base/RepairPaths.h"
#include "repair/rebuild/ResultCheck.h"
#include "LostAndFound.h"
#include "repair/rebuild/SchemaEntries.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"

// What a recovery needs to know of the damaged copy before it is rebuilt.
struct RecoveryFacts {
    std::wstring copyName;  // the copy they were read from, as the shell opens it
    std::vector<SchemaTable> schemaTables;
    // Every table and index entry with pages, before any is set aside.
    std::vector<SchemaTree> schemaTrees;
    std::map<std::string, long long> rootPages;
    Placement placement = Placement::Withheld;
};

// Reads the facts from the private copy, named as in the shell's run folder, and its schema as
// the plan read it.
RecoveryFacts ReadRecoveryFacts(const Shell& shell, const std::wstring& copyName,
                                const StoredSchema& schema);

// Recovery drops every row of a table whose definition it cannot use. When the rebuilt file
// lacks tables the damaged schema defines, those definitions are set aside in the copy and the
// copy is recovered once more into a new result, so that their rows land in lost_and_found.
// rebuildAgain makes that new result (the earlier one is discarded first: the new one holds all
// the earlier did, and the disk may have room for only one).
// rebuiltTables receives the tables of the result it leaves (hex names, as ListTables gives them).
Outcome RecoverRowsOfUnusableDefinitions(const Shell& shell, const RecoveryFacts& facts,
                                         AtomicResult& result,
                                         const std::function<Outcome()>& rebuildAgain,
                                         std::set<std::string>& rebuiltTables);

// The collection tables a recovered file lacks: the damaged file had them (a collection always
// has all three), but not a definition recovery could use.
std::vector<std::string> UnbuiltTables(const RebuiltContents& contents);
