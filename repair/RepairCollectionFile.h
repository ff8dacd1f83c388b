#pragma once

#include "RepairOwner.h"

// Rebuilds the collection file named in the owner's path field into a new "_fixed.kvx" file next
// to it, through the SQLite shell that the program carries, and tells the user the outcome.
// The collection file itself is only read. Always returns 0.
int RepairCollectionFile(RepairOwner& owner);
