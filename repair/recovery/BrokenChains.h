#pragma once

#include <map>
#include <string>
#include <vector>

#include "DamagedPages.h"
#include "RebuiltLayout.h"
#include "repair/shell/Shell.h"

// A value that goes on over overflow pages comes back only as far as its chain is the row's
// own. Where the file does not prove a chain whole (a page of it destroyed, freed, or another
// payload's), recovery writes whatever it read there: nothing, or another value's bytes. Every
// column of such a row that lies even in part beyond its page becomes NULL in the rebuilt file,
// and the row counts as recovered in part.

// Per table of the rebuilt file, how many rows lost values so. Nothing where it could not be
// changed; the collection's triggers do not fire.
std::map<std::string, long long> NullValuesOfBrokenChains(const Shell& shell,
                                                          const DamagedPages& damaged,
                                                          const std::wstring& rebuiltPath,
                                                          const std::vector<RebuiltTable>& rebuilt);
