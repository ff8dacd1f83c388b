/*
 * Gathers the facts a recovery needs from the damaged copy, rebuilds once more when definitions
 * proved unusable, and names the collection tables a result lacks. The facts are read first, since
 * the second rebuild compares their schema tables with those of the result.
 */
#include "RecoveryPass.h"

#include <set>

#include "repair/base/CollectionSchema.h"
#include "repair/rebuild/CollectionSnapshot.h"
#include "FreelistChain.h"
#include "repair/shell/ShellQuery.h"

RecoveryFacts ReadRecoveryFacts(const Shell& shell, const std::wstring& copyName,
                                const StoredSchema& schema) {
    RecoveryFacts facts;
    facts.copyName = copyName;
    facts.schemaTables = SchemaTables(schema);
    facts.schemaTrees = SchemaTrees(schema);
    facts.rootPages = RootPages(facts.schemaTables);
    // Otherwise rows of deleted records may be among the lost ones; better they stay there
    // than come back as if they had never been deleted.
    if (FreelistCanBeFollowed(shell, copyName)) {
        facts.placement = Placement::Allowed;
    }
    return facts;
}

Outcome RecoverRowsOfUnusableDefinitions(const Shell& shell, const RecoveryFacts& facts,
                                         AtomicResult& result,
                                         const std::function<Outcome()>& rebuildAgain,
                                         std::set<std::string>& rebuiltTables) {
    if (Outcome listed = ListTables(shell, result.Path(), rebuiltTables); !listed) {
        return listed;
    }
    std::vector<SchemaTable> unusable = UnusableDefinitions(facts.schemaTables, rebuiltTables);
    // If nothing is unusable, or the definitions could not be set aside, the first result stands
    // and this is still a success.
    if (unusable.empty() || !SetAside(shell, facts.copyName, unusable)) {
        return Outcome::Ok();
    }
    result.Discard();
    // On failure the earlier result is already gone, and rebuiltTables still lists its tables.
    if (Outcome rebuilt = rebuildAgain(); !rebuilt) {
        return rebuilt;
    }
    return ListTables(shell, result.Path(), rebuiltTables);
}

std::vector<std::string> UnbuiltTables(const RebuiltContents& contents) {
    std::vector<std::string> unbuilt;
    for (const std::string& table : kCollectionTables) {
        // Only a missing entry counts as unbuilt; a table counted with 0 rows was built.
        if (contents.counts.count(table) == 0) {
            unbuilt.push_back(table);
        }
    }
    return unbuilt;
}
