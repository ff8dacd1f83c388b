#pragma once

#include <string>

#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"

// A shell that runs out of memory has almost always met a value too large for the address space
// of this build: the 32-bit release holds a value of some hundred MB only a few times over. The
// user is told which row holds it, not SQLite's "out of memory".

// The outcome as it is, unless the SQLite tool said it ran out of memory: then ValueTooLarge,
// naming the largest value of databasePath (a private copy, or the unfinished result) by its
// table and row, as far as its pages show them.
Outcome NamingTheValueTooLarge(const Outcome& outcome, const Shell& shell,
                               const std::wstring& databasePath);
