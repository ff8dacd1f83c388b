#include "ExportPlan.h"

#include "PageRebuild.h"

#include "repair/base/RepairMessages.h"
#include "repair/shell/ShellQuery.h"

Outcome PlanExport(const Shell& shell, const std::wstring& databasePath, bool pagesAllowed,
                   ExportPlan& plan) {
    if (Outcome read = ReadStoredSchema(shell, databasePath, plan.schema); !read) {
        return read;
    }
    // No stored text may run as more than the definition it stands for.
    Outcome madeSafe =
        MakeDefinitionsSafe(shell, databasePath, plan.schema, plan.unsafeDefinitions);
    const bool pagesPossible = pagesAllowed && madeSafe && plan.unsafeDefinitions.empty() &&
                               LaidOutAsTheResult(shell, databasePath);
    Health health = Health::Damaged;
    if (Outcome checked = CheckHealth(shell, databasePath, pagesPossible, health); !checked) {
        return checked;
    }
    // A readable schema is always made safe first. One too damaged to change (garbled bytes
    // where the texts lie) is left to the recovery, which uses only what it can parse.
    if (!madeSafe && health != Health::Damaged) {
        return madeSafe;
    }
    if (!madeSafe) {
        plan.unsafeDefinitions.clear();
    }
    // A table left out keeps its rows only through a recovery, which finds them on its pages.
    plan.kind = health != Health::Damaged && !TableLeftOut(plan.unsafeDefinitions)
                    ? ExportKind::Dump
                    : ExportKind::Recover;
    plan.fromPages = health == Health::Whole;
    plan.catalogueIndexesToMake.clear();
    plan.header = ReadHeaderFields(shell, databasePath);
    if (Outcome read = ReadExportedSchema(shell, databasePath, plan.schema,
                                          plan.kind == ExportKind::Dump, plan.exported);
        !read || !plan.fromPages) {
        return read;
    }
    return CatalogueIndexesToMake(shell, databasePath, plan.schema, plan.catalogueIndexesToMake);
}

Outcome PlanRecovery(const Shell& shell, const std::wstring& databasePath, ExportPlan& plan) {
    plan.kind = ExportKind::Recover;
    plan.fromPages = false;
    return ReadExportedSchema(shell, databasePath, plan.schema, false, plan.exported);
}

std::wstring WhyNoCollectionTable(const ExportPlan& plan) {
    if (plan.kind == ExportKind::Recover) {
        return plan.exported.readable ? kNoRowsFoundText : kNoRowsNorDefinitionsText;
    }
    for (const SchemaEntryKey& entry : plan.exported.entries) {
        if (std::get<0>(entry) == "table") {
            return kNotACollectionText;
        }
    }
    return kEmptyDatabaseText;
}
