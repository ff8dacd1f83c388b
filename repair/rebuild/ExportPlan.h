#pragma once

#include <string>
#include <vector>

#include "HeaderFields.h"
#include "RebuildScript.h"
#include "SafeDefinitions.h"
#include "SchemaMatch.h"
#include "StoredSchema.h"
#include "repair/base/Outcome.h"
#include "repair/shell/Shell.h"

// How the private copy is to be exported, and what its result must then hold.
struct ExportPlan {
    // A healthy collection is dumped; a damaged one is recovered page by page, which also finds
    // the rows that a dump silently skips behind a damaged page.
    ExportKind kind = ExportKind::Recover;
    // The copy's schema, read once, as it stands after its definitions were made safe.
    StoredSchema schema;
    HeaderFields header;
    ExportedSchema exported;
    std::vector<UnsafeDefinition> unsafeDefinitions;
    // A dump of a copy that proved whole is made by SQLite from its pages instead (see
    // PageRebuild), with the catalogue's indexes it lacks made after.
    bool fromPages = false;
    std::vector<std::string> catalogueIndexesToMake;
};

// Makes the copy's stored definitions safe, checks its health and reads what the export will
// carry. Fails where the shell could not run, or where a healthy file's definitions could not be
// read or its unsafe ones could not be set aside. pagesAllowed: a copy that proves whole may
// take the route from its pages (false sends every healthy copy through text, for comparison).
Outcome PlanExport(const Shell& shell, const std::wstring& databasePath, bool pagesAllowed,
                   ExportPlan& plan);

// Turns a dump's plan into a recovery's, for a copy whose dump lost rows that its pages hold.
Outcome PlanRecovery(const Shell& shell, const std::wstring& databasePath, ExportPlan& plan);

// Why a result holds no collection table, in a sentence for the error box: the file is another
// program's database, or one without tables, or recovery found no rows on its pages (with the
// definitions lost too, where its schema could not be read).
std::wstring WhyNoCollectionTable(const ExportPlan& plan);
