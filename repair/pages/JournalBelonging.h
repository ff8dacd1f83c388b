#pragma once

#include <string>

// A rollback journal carries no mark of the database it belongs to either: SQLite rolls any
// hot journal beside a file back into it, and another database's journal of the same page size
// would overwrite the collection's trees with its own pages. A journal that holds its
// database's page 1 as it was names that database's tables: one that defines another schema
// (PageOneSchema) is not the collection's; any other page 1 is (a transaction that made the
// collection's tables journaled a page 1 with none). A transaction
// cut short before its commit has often not journaled page 1 yet; then what SQLite reads with
// the journal and without it decides (CompanionTrial). A journal whose header is gone is not
// hot: SQLite passes over it, and so does this.
enum class JournalFit {
    NoHotJournal,     // none, or one SQLite would pass over
    Fits,             // its page 1 defines no other schema, or a trial found it its own
    AnotherDatabase,  // its page 1 defines another schema, or the collection passes its check
                      // only without it
    InDoubt,          // hot, without an image of page 1
};

// databasePath: the private copy, with its -journal beside it.
JournalFit ReadJournalFit(const std::wstring& databasePath);
