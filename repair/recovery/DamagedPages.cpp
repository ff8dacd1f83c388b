#include "DamagedPages.h"

#include "IndexEvidence.h"

std::optional<DamagedPages> ReadDamagedPages(const std::wstring& copyPath,
                                             std::vector<SchemaTree> schema) {
    std::optional<PageFile> file = PageFile::Open(copyPath);
    if (!file) {
        return std::nullopt;
    }
    std::optional<PageOwnership> ownership = PageOwnership::Build(*file, SchemaTreeRoots(schema));
    if (!ownership) {
        return std::nullopt;
    }
    return DamagedPages{std::move(*file), std::move(schema), std::move(*ownership)};
}
