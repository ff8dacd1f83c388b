#pragma once

#include <optional>
#include <string>
#include <vector>

#include "repair/pages/OlderPages.h"
#include "repair/pages/PageFile.h"
#include "repair/pages/PageOwnership.h"
#include "repair/rebuild/SchemaEntries.h"

// The damaged copy's pages, judged once for a recovery: its schema's trees and which tree each
// page belongs to. What the file proves about lost rows, and about a model collection's
// definitions, is read from here.
struct DamagedPages {
    PageFile file;
    std::vector<SchemaTree> schema;
    PageOwnership ownership;
    OlderPages older;
};

// Nothing when the copy's pages cannot be read (see PageFile). keptWal, keptJournal: the copy's
// journal files as they were before any shell opened it, for older copies of its pages.
std::optional<DamagedPages> ReadDamagedPages(const std::wstring& copyPath,
                                             std::vector<SchemaTree> schema,
                                             const std::wstring& keptWal = {},
                                             const std::wstring& keptJournal = {});
