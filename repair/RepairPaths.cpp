#include "RepairPaths.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <vector>

#include "repair/shell/ShellQuery.h"
#include "winkit/WideString.h"

std::wstring RemoveExtension(std::wstring path) {
    std::vector<wchar_t> buffer(path.begin(), path.end());
    buffer.push_back(L'\0');
    ::PathRemoveExtensionW(buffer.data());
    return std::wstring(buffer.data());
}

std::wstring RemoveQuotes(std::wstring path) {
    path.erase(std::remove(path.begin(), path.end(), L'\''), path.end());
    path.erase(std::remove(path.begin(), path.end(), L'"'), path.end());
    return path;
}

RepairPaths DeriveRepairPaths(std::wstring inputPath) {
    std::wstring base = RemoveExtension(inputPath);
    RepairPaths paths;
    paths.fixedPath = RemoveQuotes(base + L"_fixed.kvx");
    paths.scriptPath = RemoveQuotes(base + L"_fixing.tmp");
    paths.inputPath = std::move(inputPath);
    return paths;
}

std::wstring DumpArguments(const std::wstring& databasePath) {
    return winkit::FormatWide(L"-safe %s\"%s\" .dump", kMappedReading, databasePath.c_str());
}

std::wstring RecoverArguments(const std::wstring& databasePath) {
    return winkit::FormatWide(L"-safe %s\"%s\" \".recover --ignore-freelist\"", kMappedReading,
                              databasePath.c_str());
}

std::wstring RebuildArguments(const std::wstring& fixedPath, const std::wstring& scriptPath,
                              const std::wstring& nonce) {
    // The dump recreates virtual tables (full-text, R-tree) by writing the schema table, which
    // the shell's defensive default forbids once the script does not start with the dump itself.
    return winkit::FormatWide(L"-safe -nonce %s \"%s\" \".dbconfig defensive off\" "
                              L"\".nonce %s\" \".read '%s'\"",
                              nonce.c_str(), fixedPath.c_str(), nonce.c_str(),
                              scriptPath.c_str());
}
