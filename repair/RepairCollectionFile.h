#pragma once

#include <string>

#include "RepairOwner.h"

// Rebuilds the collection file named in the owner's path field into a new "_fixed.kvx" file next
// to it, through the SQLite shell that the program carries, and tells the user the outcome.
// The collection file itself is only read. Always returns 0.
int RepairCollectionFile(RepairOwner& owner);

// The temporary directory with its trailing backslash, or empty when the platform gives none
// that fits a path buffer of 260 characters.
std::wstring UsableTempDirectory();
