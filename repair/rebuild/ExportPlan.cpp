#include "ExportPlan.h"

#include "repair/base/RepairMessages.h"
#include "repair/shell/ShellQuery.h"

Outcome PlanExport(const Shell& shell, const std::wstring& databasePath, ExportPlan& plan) {
    // No stored text may run as more than the definition it stands for.
    Outcome madeSafe = MakeDefinitionsSafe(shell, databasePath, plan.unsafeDefinitions);
    Health health = Health::Damaged;
    if (Outcome checked = CheckHealth(shell, databasePath, health); !checked) {
        return checked;
    }
    // A readable schema is always made safe first. One too damaged to change (garbled bytes
    // where the texts lie) is left to the recovery, which uses only what it can parse.
    if (!madeSafe && health == Health::Healthy) {
        return madeSafe;
    }
    if (!madeSafe) {
        plan.unsafeDefinitions.clear();
    }
    // A table left out keeps its rows only through a recovery, which finds them on its pages.
    plan.kind = health == Health::Healthy && !TableLeftOut(plan.unsafeDefinitions)
                    ? ExportKind::Dump
                    : ExportKind::Recover;
    plan.header = ReadHeaderFields(shell, databasePath);
    return ReadExportedSchema(shell, databasePath, plan.kind == ExportKind::Dump, plan.exported);
}

Outcome PlanRecovery(const Shell& shell, const std::wstring& databasePath, ExportPlan& plan) {
    plan.kind = ExportKind::Recover;
    return ReadExportedSchema(shell, databasePath, false, plan.exported);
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
