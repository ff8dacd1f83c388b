#pragma once

#include <string>
#include <vector>

#include "repair/shell/Shell.h"

// Recovery told to ignore the freelist skips only the free pages it can find by following the
// freelist from the file header. When that chain is broken, the pages it listed look exactly
// like pages cut off from their table, and the rows of deleted records on them come back as
// lost rows. Lost rows are only worth placing when the whole freelist can be followed.

// One step of the chain as the freelist query reports it: first the header (page 1, the first
// trunk page, the number of free pages), then each trunk page (its page, the next trunk page,
// the number of free pages it lists).
struct FreelistStep {
    long long page = 0;
    long long next = 0;
    long long count = 0;
};

// True when the chain ends properly and accounts for exactly the number of free pages that the
// header gives: no trunk page is visited twice or lists more pages than fit on it.
bool FreelistIsWhole(const std::vector<FreelistStep>& chain, long long usableSize);

// Follows the freelist of a database with the shell and judges it as above; false when the
// database cannot be read at all. SQLite refuses every query of a file whose schema holds an
// entry it cannot parse, unless told to pass over such entries (tolerantSchema). May roll back a
// hot journal, so for private copies only.
bool FreelistCanBeFollowed(const Shell& shell, const std::wstring& databasePath,
                           bool tolerantSchema = false);
