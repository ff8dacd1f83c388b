/*
 * Derives the output paths next to the input by replacing its extension: C:\a\b.kvx gives
 * C:\a\b_fixed.kvx.
 */
#include "RepairPaths.h"

#include <windows.h>
#include <shlwapi.h>

#include <vector>

std::wstring RemoveExtension(std::wstring path) {
    // PathRemoveExtensionW edits its argument in place, so it gets a writable, null-terminated
    // copy.
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(L'\0');
    ::PathRemoveExtensionW(buffer.data());
    return std::wstring(buffer.data());
}

RepairPaths DeriveRepairPaths(std::wstring inputPath) {
    RepairPaths paths;
    paths.base = RemoveExtension(inputPath);
    paths.fixedPath = paths.base + L"_fixed.kvx";
    paths.rescuedPath = paths.base + L"_rescued.kvx";
    // Moved last, because base is derived from it first.
    paths.inputPath = std::move(inputPath);
    return paths;
}

std::wstring UnfinishedResultPath(const RepairPaths& paths, const std::wstring& id) {
    return paths.base + L"_fixing-" + id + L".tmp";
}
