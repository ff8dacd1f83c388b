#pragma once

#include <string>

// A -wal carries no mark of the database it belongs to: another database's log of the same
// page size looks like the collection's own, and SQLite applies its frames over the collection's
// pages on open. What the frames hold can still tell: a log whose page 1 defines none of the
// collection's tables, or whose frames put index pages where the collection's trees hold table
// pages (or the other way round) for most of the pages they both have, is not the collection's.

// databasePath: the private copy, with its -wal beside it. False where nothing speaks against
// the -wal, or where the copy's own header or page 1 is too damaged to compare with.
bool WalContradictsDatabase(const std::wstring& databasePath);
