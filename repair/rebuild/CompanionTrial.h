#pragma once

#include "CollectionSnapshot.h"
#include "repair/base/Outcome.h"
#include "repair/shell/RunFolder.h"
#include "repair/shell/Shell.h"

// A -wal or hot -journal whose pages cannot tell whose it is (InDoubt) is judged by what it does
// to the collection: a copy of the collection is checked as SQLite reads it without the file,
// then with it. The file is another database's only where it makes the collection worse: the
// collection passes its quick check without it and fails with it, or one of its tables is gone
// with it. Otherwise it is the collection's own, as SQLite would take it. Fails only where a
// trial copy cannot be made.
Outcome SettleCompanionsInDoubt(const Shell& shell, const RunFolder& folder,
                                CollectionSnapshot& snapshot);
