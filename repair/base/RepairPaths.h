#pragma once

#include <string>

// Where the result of a repair goes, derived from the input path. Every name keeps the user's
// characters: the paths reach the shell only as command-line arguments in double quotes, which
// no Windows path can contain, and never inside a meta-command.
struct RepairPaths {
    std::wstring inputPath;
    std::wstring base;       // the input path without its extension
    std::wstring fixedPath;  // base and "_fixed.kvx": the repaired collection, next to the input
    // base and "_rescued.kvx": where rows are kept that recovery found but could not tie to
    // any collection table, when no collection table could be rebuilt at all
    std::wstring rescuedPath;
};

// Removes the extension the way the shell's path functions do: from the last '.' of the last
// path component ('\\' and '/' both separate components) that has no space after it.
std::wstring RemoveExtension(std::wstring path);

// The path made full and canonical (GetFullPathNameW: the current folder for a relative path,
// '/' turned into '\\', "." and ".." resolved), so that every path derived from it and handed
// to a shell or a file call names the same folder whatever folder those run in. False for a
// path that cannot be made full.
bool MakeFullPath(const std::wstring& path, std::wstring& full);

// inputPath must be full (MakeFullPath).
RepairPaths DeriveRepairPaths(std::wstring inputPath);

// Where the result is built before it replaces the fixed file: next to it, so that the final
// move stays on one volume, under a name no other file has ("<base>_fixing-<id>.tmp", id being
// 8 hex digits).
std::wstring UnfinishedResultPath(const RepairPaths& paths, const std::wstring& id);
