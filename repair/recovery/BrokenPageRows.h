#pragma once

#include <map>
#include <string>
#include <vector>

#include "DamagedPages.h"
#include "RebuiltLayout.h"
#include "repair/shell/Shell.h"

// Recovery reads every cell a damaged page seems to hold, and garbled bytes can pass for a cell:
// a row that never existed, or a real rowid with garbage in its columns. A row on a page its
// table's tree proves whole is the file's own; one that came from anywhere else is held against
// the damaged file's proven index entries. It is taken out of the rebuilt file where a full
// index read whole lacks its rowid, or where a proven entry of its rowid holds another value in
// a column; the entries then bring it back in part where they can (IndexEvidence). A row that
// no index can judge stays as recovery found it. Where a broken cell's rowid is also one a
// proven leaf holds, recovery may have kept the broken cell's values: the proven record is
// written over them.

// Per table of the rebuilt file, how many rows were taken out. Nothing where it could not be
// changed; the collection's triggers do not fire.
std::map<std::string, long long> JudgeRowsOfBrokenPages(const Shell& shell,
                                                      const DamagedPages& damaged,
                                                      const std::wstring& rebuiltPath,
                                                      const std::vector<RebuiltTable>& rebuilt);
