#pragma once

#include <map>
#include <string>

#include "ExportPlan.h"
#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"

// What a rebuilt file that passed its check holds.
struct RebuiltContents {
    std::map<std::string, long long> counts;  // rows of the collection tables it holds
    long long lostRows = 0;          // rows of tables left in lost_and_found
    long long lostIndexEntries = 0;  // entries of indexes left there, which are no rows
    // Rows of each other table it holds, counted only where it holds no collection table.
    std::map<std::string, long long> otherTables;

    // The rows a rescue keeps: of lost_and_found and the other tables, index entries not counted.
    long long RescuedRows() const {
        long long rows = lostRows;
        for (const auto& [table, count] : otherTables) {
            rows += count;
        }
        return rows;
    }
};


// Checks a rebuilt file before it may become the repaired file: it passes the shell's quick
// integrity check, it holds at least one collection table (NothingRecovered otherwise, with
// the rows of lost_and_found still counted), and
// each catalogue index whose table it holds with all the index's columns is there. (A table of
// an old collection that lacks a column cannot have the index over it; that costs no row.)
// Then counts the rows.
Outcome CheckRebuiltFile(const Shell& shell, const std::wstring& path, RebuiltContents& contents);

// Every check a rebuilt file must pass before it may replace anything: CheckRebuiltFile, then
// CheckResultMatches against what the plan's export carried. A file without any collection
// table fails with NothingRecovered, its contents still counted. definitions: the plan's unsafe
// definitions, less the tables the file does not hold.
Outcome CheckResult(const Shell& shell, const std::wstring& path, const ExportPlan& plan,
                    RebuiltContents& contents, std::vector<UnsafeDefinition>& definitions);
