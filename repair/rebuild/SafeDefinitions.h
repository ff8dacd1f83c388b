#pragma once

#include <set>
#include <string>
#include <vector>

#include "repair/base/Outcome.h"
#include "StoredSchema.h"
#include "repair/shell/Shell.h"

// A schema entry whose stored text is more than the one definition it stands for. SQLite reads
// only a text's first statement, but an export writes the whole text out, and a replay would run
// whatever follows it (deleting rows, say), or the text would swallow what the export writes
// after it. Any program can store such a text.
struct UnsafeDefinition {
    std::string type;  // table, index, view or trigger
    std::string name;  // UTF-8
    // True where the entry keeps its first statement, the definition SQLite itself reads (a table
    // or an index whose text goes on after it); false where it is left out of the result (a view
    // or trigger, or a table or index whose text leaves a comment, string or body open; a table
    // left out keeps its rows in lost_and_found).
    bool keptDefinition = false;
};

// Makes every entry of the private copy's schema safe to export: cuts texts back to their first
// statement or removes the entries, as above, in the copy and in the schema as read. Writes the
// copy only when it finds such an entry. Fails when it found one and could not change the copy,
// and when the shell could not read the schema whole (a schema too damaged for that is left to
// a recovery).
Outcome MakeDefinitionsSafe(const Shell& shell, const std::wstring& databasePath,
                            StoredSchema& schema, std::vector<UnsafeDefinition>& changed);

// Leaves out the tables that kept their first statement but are not in the rebuilt file
// (tableHexNames: its table names, upper case, in hex): that statement was no usable definition
// either, and their rows are counted with lost_and_found.
void ForgetTablesNotBuilt(std::vector<UnsafeDefinition>& changed,
                          const std::set<std::string>& tableHexNames);

// Leaves out the tables whose definition in the result is not the file's own but a model's
// (tables: our own names, upper case): the box names only definitions the result uses.
void ForgetTablesDefinedElsewhere(std::vector<UnsafeDefinition>& changed,
                                  const std::vector<std::string>& tables);

// Whether a table entry was removed, so that its rows can only be found by a recovery.
bool TableLeftOut(const std::vector<UnsafeDefinition>& changed);
