#pragma once

#include <functional>
#include <string>
#include <vector>

#include "HeaderFields.h"
#include "SchemaMatch.h"
#include "StoredSchema.h"
#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"

// The route of a copy that proves whole: SQLite builds the new file from the copy's own b-trees
// (VACUUM INTO), every index rebuilt in order, with no row ever turned into SQL text and parsed
// back. Only a copy whose result the text route would lay out the same may take it: UTF-8, no
// bytes reserved at the end of its pages (SQLite keeps them in what it builds), every stored
// definition safe, and SQLite's full integrity check passed (the quick check leaves the indexes'
// entries unchecked, and a copy keeps its indexes as they are).

// Whether the copy's text encoding and page layout are what the rebuilt file gets anyway. Asked
// in the copy's writing shell, like its health: a hot journal is rolled back first.
bool LaidOutAsTheResult(const Shell& shell, const std::wstring& databasePath);

// The catalogue's index statements (as the text route's trailer writes them) that the copy
// lacks (its schema as read) and whose table it holds with all their columns. Fails when the
// shell could not answer.
Outcome CatalogueIndexesToMake(const Shell& shell, const std::wstring& databasePath,
                               const StoredSchema& schema, std::vector<std::string>& statements);

// Builds the unfinished result (an empty file at resultPath) from the copy: page size 8192,
// then the given catalogue indexes and the header fields. progress is asked every 50 ms while
// SQLite works, and stops it by answering false (the outcome is then Cancelled).
// Fails with the shell's words where it did not end cleanly after the last statement.
Outcome RebuildFromPages(const Shell& shell, const std::wstring& copyName,
                         const std::wstring& resultPath, const HeaderFields& header,
                         const std::vector<std::string>& indexStatements,
                         const std::function<bool()>& progress);
