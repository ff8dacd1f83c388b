/*
 * Derives the paths of a repair from the collection's path. MakeFullPath has to come first, then
 * DeriveRepairPaths, whose base UnfinishedResultPath extends.
 */
#include "RepairPaths.h"

#include <windows.h>

#include <vector>

std::wstring RemoveExtension(std::wstring path) {
    const std::size_t separator = path.find_last_of(L"\\/");
    const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    const std::size_t dot = path.rfind(L'.');
    // A dot in a folder name is no extension: C:\a.b\list stays whole, as does "my.old file", with
    // its space after the dot.
    if (dot == std::wstring::npos || dot < nameStart || path.find(L' ', dot) != std::wstring::npos) {
        return path;
    }
    path.erase(dot);
    return path;
}

bool MakeFullPath(const std::wstring& path, std::wstring& full) {
    // An embedded zero would end the path early in the system call.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) {
        return false;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    // The current folder can change between calls and need a longer buffer again, so the retries
    // are bounded.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                          buffer.data(), nullptr);
        if (length == 0) {
            return false;
        }
        // On success the length leaves out the terminating zero, so it is below the buffer's size.
        if (length < buffer.size()) {
            full.assign(buffer.data(), length);
            return true;
        }
        // Too small: length is the size needed, the terminating zero included.
        buffer.resize(length);
    }
    return false;
}

RepairPaths DeriveRepairPaths(std::wstring inputPath) {
    RepairPaths paths;
    paths.base = RemoveExtension(inputPath);
    paths.fixedPath = paths.base + L"_fixed.kvx";
    paths.rescuedPath = paths.base + L"_rescued.kvx";
    paths.inputPath = std::move(inputPath);
    return paths;
}

std::wstring UnfinishedResultPath(const RepairPaths& paths, const std::wstring& id) {
    return paths.base + L"_fixing-" + id + L".tmp";
}
