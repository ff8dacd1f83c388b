#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DamagedPages.h"
#include "RebuiltLayout.h"
#include "repair/shell/Shell.h"

// What a recovery lost of one collection table, as far as the damaged file's own indexes can
// tell: the rows they prove existed, less the rows that came back whole.
struct TableLoss {
    long long restored = 0;  // rows back whole from an older copy that their entries vouch for
    long long older = 0;     // rows back from an older copy whose other values nothing vouches for
    std::set<std::string> mayBeOutOfDate;  // the columns of those rows only the older copy gave
    long long partial = 0;   // rows back only in part, from their index entries
    long long valuesLost = 0;  // rows back without the values their broken overflow chains held
    long long lost = 0;      // rows that came back neither whole nor in part
};

// Per table, and only for tables with at least one index that could be read: never a figure
// the file cannot back.
using LossCount = std::map<std::string, TableLoss>;

// Reads the proven index entries of the damaged copy, puts the partial rows they allow into the
// rebuilt file (whose tables and present rows are as read), and counts what is still lost.
// Nothing is counted when the pages cannot be read; when the rows cannot be put back, none is,
// and every proven row counts as lost. The collection's triggers do not fire while the rows go
// in.
LossCount BringBackIndexedRows(const Shell& shell, const DamagedPages& damaged,
                               const std::wstring& rebuiltPath,
                               const std::vector<RebuiltTable>& rebuilt);
