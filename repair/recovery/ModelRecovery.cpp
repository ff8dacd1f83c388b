#include "ModelRecovery.h"

#include <algorithm>
#include <map>
#include <set>

#include "repair/pages/FreedPageScan.h"
#include "FreelistChain.h"
#include "LostAndFound.h"
#include "ModelCheck.h"
#include "repair/base/CollectionSchema.h"
#include "repair/base/RepairPaths.h"
#include "repair/rebuild/CollectionSnapshot.h"
#include "repair/rebuild/HeaderFields.h"
#include "repair/rebuild/RebuildScript.h"
#include "repair/shell/ShellQuery.h"

namespace {

std::vector<ModelDefinition> DefinitionsOf(const std::vector<ModelDefinition>& definitions,
                                           const std::vector<std::string>& tables) {
    std::vector<ModelDefinition> chosen;
    for (const ModelDefinition& definition : definitions) {
        if (std::find(tables.begin(), tables.end(), definition.table) != tables.end()) {
            chosen.push_back(definition);
        }
    }
    return chosen;
}

std::string HeaderFieldsSql(const HeaderFields& fields) {
    return "PRAGMA user_version = " + std::to_string(fields.userVersion) +
           ";\nPRAGMA application_id = " + std::to_string(fields.applicationId) + ";\n";
}

// The tables, and the catalogue's indexes on them wherever a table has the index's columns
// (an older catalogue version's table may lack some); then the header fields.
std::string CreateTablesSql(const std::vector<ModelDefinition>& definitions,
                            const HeaderFields& fields) {
    std::string sql = "BEGIN;\n";
    for (const ModelDefinition& definition : definitions) {
        sql += definition.createText + ";\n";
    }
    for (const CatalogueIndex& index : kCatalogueIndexes) {
        for (const ModelDefinition& definition : definitions) {
            bool hasColumns = definition.table == index.table;
            for (const std::string& column : index.columns) {
                hasColumns = hasColumns && definition.columns.count(column) > 0;
            }
            if (hasColumns) {
                sql += TrailerIndexStatement(index.name) + ";\n";
            }
        }
    }
    return sql + HeaderFieldsSql(fields) + "COMMIT;\n";
}

std::string DropTablesSql(const std::vector<ModelDefinition>& definitions,
                          const HeaderFields& fields) {
    std::string sql = "BEGIN;\n";
    for (const ModelDefinition& definition : definitions) {
        sql += "DROP TABLE [" + definition.table + "];\n";
    }
    return sql + HeaderFieldsSql(fields) + "COMMIT;\n";
}

// The box names tables in the order it counts them.
void InCollectionOrder(std::vector<std::string>& tables) {
    auto position = [](const std::string& table) {
        return std::find(kCollectionTables.begin(), kCollectionTables.end(), table) -
               kCollectionTables.begin();
    };
    std::sort(tables.begin(), tables.end(),
              [&](const std::string& a, const std::string& b) { return position(a) < position(b); });
}

// Places the lost rows on trial and takes it all back, to see what each table made from the
// model would receive. Nothing when the shell could not say.
std::optional<std::vector<PlacedTable>> TryPlacement(
    const Shell& shell, const std::wstring& resultPath,
    const std::vector<ModelDefinition>& definitions,
    const std::map<std::string, long long>& rootPages, ModelRules rules) {
    std::optional<int> lostColumns = LostColumns(shell, resultPath);
    if (!lostColumns) {
        return std::nullopt;
    }
    rules.trialReport = PlacedRowsSql(definitions, *lostColumns);
    std::optional<std::string> trial =
        PlacementSql(shell, resultPath, kCollectionTables, rootPages, *lostColumns, &rules);
    if (!trial) {
        return std::nullopt;
    }
    QueryResult report;
    if (!trial->empty()) {
        report = Query(shell, resultPath, *trial, Access::Writable,
                       L"-cmd \".dbconfig enable_trigger off\" ");
        if (!report.Succeeded()) {
            return std::nullopt;
        }
    }
    return ReadPlacedRows(report, definitions);
}

// Whether lost rows may be placed at all: only where the rows of deleted records can be kept
// out. Where the damaged file's own freelist can be followed (past the entries SQLite cannot
// parse), recovery skipped them already; where its header is lost, the free pages are told from
// the pages themselves.
Placement PlacementWithModel(const Shell& shell, const RecoveryFacts& facts,
                             const FreedPageScan& freed, ModelRules& rules) {
    if (facts.placement != Placement::Withheld) {
        return facts.placement;
    }
    if (freed.result == FreedPageScan::Result::HeaderIntact &&
        FreelistCanBeFollowed(shell, facts.copyName, true)) {
        return Placement::Allowed;
    }
    if (freed.result == FreedPageScan::Result::Found) {
        rules.freedPages = freed.pages;
        return Placement::Allowed;
    }
    return Placement::Withheld;
}

// Tries the placement and drops the tables the damaged file's evidence contradicts, until it
// refuses none: a table refused keeps its rows out, and that may send other rows elsewhere.
// False where a table could not be dropped.
bool DropContradictedTables(const Shell& shell, const std::wstring& resultPath,
                            const RecoveryFacts& facts, const DamagedPages* damaged,
                            const HeaderFields& after, std::vector<ModelDefinition>& definitions,
                            ModelRules& rules, std::map<std::string, ModelVerdict>& verdicts,
                            ModelUse& use) {
    while (!definitions.empty()) {
        std::optional<std::vector<PlacedTable>> placed =
            TryPlacement(shell, resultPath, definitions, facts.rootPages, rules);
        if (!placed) {
            return true;
        }
        verdicts = CheckModelTables(damaged, definitions, *placed);
        std::vector<ModelDefinition> refused;
        std::vector<ModelDefinition> kept;
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            if (verdicts[definitions[i].table] == ModelVerdict::Contradicted) {
                use.refusedTables.push_back(definitions[i].table);
                refused.push_back(definitions[i]);
                rules.keptRows.insert(rules.keptRows.end(), (*placed)[i].movedRows.begin(),
                                      (*placed)[i].movedRows.end());
            } else {
                kept.push_back(definitions[i]);
            }
        }
        if (refused.empty()) {
            return true;
        }
        InCollectionOrder(use.refusedTables);
        if (!Execute(shell, resultPath, DropTablesSql(refused, after))) {
            return false;
        }
        definitions = kept;
    }
    return true;
}

}  // namespace

std::vector<std::string> TablesWithoutDefinitions(const Shell& shell,
                                                  const std::wstring& resultPath,
                                                  const std::set<std::string>& tables) {
    if (PresentTables(tables, {kLostAndFound}).empty()) {
        return {};
    }
    const std::vector<std::string> present = PresentTables(tables, kCollectionTables);
    std::vector<std::string> missing;
    for (const std::string& table : kCollectionTables) {
        if (std::find(present.begin(), present.end(), table) == present.end()) {
            missing.push_back(table);
        }
    }
    std::map<std::string, long long> counts;
    if (missing.empty() || !CountRows(shell, resultPath, {kLostAndFound}, counts) ||
        counts[kLostAndFound] == 0) {
        return {};
    }
    return missing;
}

namespace {

// A private copy of the chosen model, which must be another file than the damaged one.
ModelProblem CopyModel(const RunFolder& folder, const std::wstring& inputPath,
                       const std::wstring& chosenPath, std::wstring& modelPath,
                       CollectionSnapshot& model) {
    if (!MakeFullPath(chosenPath, modelPath)) {
        return ModelProblem::NotReadable;
    }
    if (IsSameFile(inputPath, modelPath)) {
        return ModelProblem::IsTheInput;
    }
    if (!model.Create(folder, modelPath, nullptr, CollectionSnapshot::ModelName())) {
        return ModelProblem::NotReadable;
    }
    return ModelProblem::None;
}

// The tables made from the model join what the result's check expects; those that took rows
// without the damaged file vouching for them are named in the box.
void KeepMadeTables(const std::vector<ModelDefinition>& definitions,
                    std::map<std::string, long long>& counts,
                    std::map<std::string, ModelVerdict>& verdicts, ExportedSchema& exported,
                    ModelUse& use) {
    for (const ModelDefinition& definition : definitions) {
        exported.entries.emplace("table", definition.storedName,
                                 StoredDefinitionText(definition.createText));
        use.madeTables.push_back(definition.table);
        if (counts[definition.table] > 0 &&
            verdicts[definition.table] != ModelVerdict::Vouched) {
            use.uncheckedTables.push_back(definition.table);
        }
    }
    InCollectionOrder(use.uncheckedTables);
}

}  // namespace

ModelUse UseModel(const Shell& shell, const RunFolder& folder, const std::wstring& inputPath,
                  const std::wstring& chosenPath, const std::wstring& resultPath,
                  const std::vector<std::string>& missingTables, const RecoveryFacts& facts,
                  const DamagedPages* damaged, ExportedSchema& exported) {
    ModelUse use;
    std::wstring modelPath;
    CollectionSnapshot model;
    use.problem = CopyModel(folder, inputPath, chosenPath, modelPath, model);
    if (use.problem != ModelProblem::None) {
        return use;
    }
    // Ends before the model's copy is removed: a session would keep it open.
    Shell::Conversation talk(shell);
    std::vector<ModelDefinition> definitions;
    use.problem = ReadModelDefinitions(shell, model.Name(), definitions);
    definitions = DefinitionsOf(definitions, missingTables);
    if (use.problem == ModelProblem::None && definitions.empty()) {
        use.problem = ModelProblem::NoCollectionTables;
    }
    if (use.problem != ModelProblem::None) {
        return use;
    }
    const FreedPageScan freed = ScanFreedPages(folder.PathOf(facts.copyName));
    ModelRules rules;
    const Placement placement = PlacementWithModel(shell, facts, freed, rules);
    // The catalogue's own numbers in the header are lost with it; the model, from the same
    // version, has the same.
    const HeaderFields before = ReadHeaderFields(shell, resultPath);
    const HeaderFields after = freed.result == FreedPageScan::Result::HeaderIntact
                                   ? before
                                   : ReadHeaderFields(shell, model.Name());
    if (!Execute(shell, resultPath, CreateTablesSql(definitions, after))) {
        use.settlingFailed = true;
        return use;
    }
    std::map<std::string, ModelVerdict> verdicts;
    if (placement == Placement::Allowed &&
        !DropContradictedTables(shell, resultPath, facts, damaged, after, definitions, rules,
                                verdicts, use)) {
        use.settlingFailed = true;
        return use;
    }
    std::vector<std::string> made;
    for (const ModelDefinition& definition : definitions) {
        made.push_back(definition.table);
    }
    std::set<std::string> tables;
    use.settlingFailed = !ListTables(shell, resultPath, tables) ||
                         SettleLostRows(shell, resultPath, tables, kCollectionTables,
                                        facts.rootPages, placement, &rules) == Settlement::Failed;
    std::map<std::string, long long> counts;
    if (!CountRows(shell, resultPath, made, counts)) {
        use.settlingFailed = true;
    }
    bool used = false;
    for (const auto& [table, rows] : counts) {
        used = used || rows > 0;
    }
    if (!used) {
        use.settlingFailed = !Execute(shell, resultPath, DropTablesSql(definitions, before)) ||
                             use.settlingFailed;
        return use;
    }
    KeepMadeTables(definitions, counts, verdicts, exported, use);
    use.modelPath = modelPath;
    return use;
}
