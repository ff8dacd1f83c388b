/*
 * Opens the copy, works out which tree owns each page, and bundles both with the schema and the
 * older page copies, giving up when either of the first two steps fails.
 */
#include "DamagedPages.h"

#include "IndexEvidence.h"

std::optional<DamagedPages> ReadDamagedPages(const std::wstring& copyPath,
                                             std::vector<SchemaTree> schema,
                                             const std::wstring& keptWal,
                                             const std::wstring& keptJournal) {
    std::optional<PageFile> file = PageFile::Open(copyPath);
    if (!file) {
        return std::nullopt;
    }
    std::optional<PageOwnership> ownership = PageOwnership::Build(*file, SchemaTreeRoots(schema));
    if (!ownership) {
        return std::nullopt;
    }
    OlderPages older = OlderPages::Read(keptWal, keptJournal, file->PageSize());
    // The roots were taken from schema above, so it can be moved only now.
    return DamagedPages{std::move(*file), std::move(schema), std::move(*ownership), std::move(older)};
}
