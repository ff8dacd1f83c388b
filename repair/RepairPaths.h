#pragma once

#include <string>

// Paths and shell arguments of one repair, all derived from the input path.
struct RepairPaths {
    std::wstring inputPath;
    std::wstring fixedPath;   // the rebuilt collection, next to the input
    std::wstring scriptPath;  // the rebuild script, next to the input
};

// Removes the extension the way the shell's path functions do: from the last '.' that has
// neither a backslash nor a space after it.
std::wstring RemoveExtension(std::wstring path);

// Removes every apostrophe and then every double quote, so the path can stand inside the
// apostrophes of a .read command and the double quotes of a command-line argument.
std::wstring RemoveQuotes(std::wstring path);

RepairPaths DeriveRepairPaths(std::wstring inputPath);

// Arguments of the dump run: the database in double quotes, then ".dump".
std::wstring DumpArguments(const std::wstring& databasePath);

// Arguments of the recovery run, which reads every page that can still be read instead of
// walking the damaged b-trees. Free pages are left alone: rows the user deleted stay deleted.
// Both export runs are in safe mode.
std::wstring RecoverArguments(const std::wstring& databasePath);

// Arguments of the rebuild run: safe mode, so that nothing inside the script can run a command,
// attach a database or write a file; the nonce lets the one .read on the command line through.
// The script's first statement is always our own PRAGMA: the shell lifts safe mode for exactly
// the first statement after the nonce, so no text from the collection can run in that gap.
std::wstring RebuildArguments(const std::wstring& fixedPath, const std::wstring& scriptPath,
                              const std::wstring& nonce);
