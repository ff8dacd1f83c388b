#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "repair/shell/Shell.h"

// Another collection of the same catalogue version holds exactly the table definitions that a
// damaged collection lost. Only its definitions of collection tables are taken, and only from a
// file that is whole.

// One collection table's definition in the model.
struct ModelDefinition {
    std::string table;       // our own name of the table (one of the collection tables)
    std::string storedName;  // the name as the model stores it, UTF-8
    std::string createText;  // its CREATE TABLE text as the model stores it, UTF-8
    std::set<std::string> columns;  // the names of its columns, upper case
    std::vector<std::string> columnOrder;  // the same, in the table's order
    std::map<std::string, std::string> declaredTypes;  // by column name, upper case
    int rowidColumn = -1;  // the position of the column that is the rowid, or -1
};

// Why a model cannot be used; each has its own sentence in the error box.
enum class ModelProblem {
    None,
    NotReadable,         // the file could not be copied, or is no database
    Damaged,             // it fails its integrity check
    NoCollectionTables,  // it defines none of the collection tables in a form that can be used
    IsTheInput,          // it is the damaged collection itself
};

// Checks the private copy of a model (a name in the shell's run folder) and reads the
// definitions. A definition is taken only as one whole CREATE TABLE statement that names its
// own table, so that nothing else the file holds can run. May roll back the copy's journal.
ModelProblem ReadModelDefinitions(const Shell& shell, const std::wstring& copyName,
                                  std::vector<ModelDefinition>& definitions);

// Whether both paths name one file (through a link or another spelling, too); false when
// either cannot be opened.
bool IsSameFile(const std::wstring& first, const std::wstring& second);
