#pragma once

#include <string>

#include "Outcome.h"
#include "repair/rebuild/WalFit.h"

// What made a repair fail, where the failing step could not know it itself. Any failure once
// the unfinished result is gone happened because another program removed it. A rebuild that
// failed without a reason of its own (nothing recovered, a failed check, an export or a rebuild
// that stopped) owes it to a -wal beside the collection that is another database's log, where
// there is one.
Outcome WithItsCause(const Outcome& outcome, bool unfinishedResultVanished, WalFit wal,
                     const std::wstring& walPath);
