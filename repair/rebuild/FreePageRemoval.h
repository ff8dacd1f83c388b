#pragma once

#include <string>

#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"

// A recovery moves rows: out of lost_and_found into their tables, into tables made from a model
// and dropped again. SQLite keeps the pages they leave on its freelist, each still holding a
// copy of the rows that were there (secure_delete is off), and the file grows to twice its
// rows. This gives them back without running any text the file holds: the pages in use past the
// file's new end move into the free pages before it, every pointer to a moved page (a child
// pointer, an overflow pointer, a root page in the schema) is mended, and the file is cut.
//
// The file is read and written without SQLite: a result of the repair's own, which nothing else
// has open. Only a file whose every page is accounted for (each reached once from the schema, or
// on the freelist) is changed; any other is left as it is. A file that keeps a map of its pages
// (auto_vacuum) is left as it is too: SQLite gives back its free pages itself.
// Fails only where a write failed, and the file is then no longer whole.
Outcome RemoveFreePages(const std::wstring& path);

// The same for any result: one that keeps its page map with incremental vacuum has SQLite give
// the pages back (a statement of our own, no text of the file's); any other as above.
Outcome GiveBackFreePages(const Shell& shell, const std::wstring& path);
