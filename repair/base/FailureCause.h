#pragma once

#include "Outcome.h"

// What made a repair fail, where the failing step could not know it itself: any failure once
// the unfinished result is gone happened because another program removed it.
Outcome WithItsCause(const Outcome& outcome, bool unfinishedResultVanished);
