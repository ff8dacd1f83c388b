#pragma once

#include <string>

#include "RepairOwner.h"
#include "RepairReport.h"

// Rebuilds the collection file named in the owner's path field into a new "_fixed.kvx" file next
// to it, through the SQLite shell that the program carries, and tells the user the outcome.
// The collection file itself is only read. Always returns 0.
int RepairCollectionFile(RepairOwner& owner);

// The repair itself, from the private run folder to the moved result, without a window:
// tempDirectory is the platform's (ending with a backslash), inputPath the collection. Returns
// the box that tells the outcome. Nothing it made stays behind but the repaired file.
RepairReport RepairCollection(const std::wstring& tempDirectory, const std::wstring& inputPath);

// The temporary directory with its trailing backslash, or empty when the platform gives none
// that fits a path buffer of 260 characters.
std::wstring UsableTempDirectory();
