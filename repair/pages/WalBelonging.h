#pragma once

#include <string>

// A -wal carries no mark of the database it belongs to: another database's log of the same
// page size looks like the collection's own, and SQLite applies its frames over the collection's
// pages on open. Its image of page 1 can still tell: one that defines another schema is not the
// collection's, and one that shares a table with it is. Without that image the pages cannot
// decide: ordinary writing frees index pages and reuses them for tables and the other way
// round, so page kinds that differ between the file and its log prove nothing; they only put
// the log in doubt, and what SQLite reads with it and without it decides (CompanionTrial).
enum class WalVerdict {
    Belongs,  // nothing speaks against it, or its page 1 shares the collection's schema
    Foreign,  // its page 1 defines another schema
    InDoubt,  // another page size than the file's header names, or most compared pages of
              // another kind, and no page 1 to tell
};

// databasePath: the private copy, with its -wal beside it. A log whose header or checksums
// fail belongs: SQLite passes over what does not verify, and the repair does as it does.
WalVerdict JudgeWalByItsPages(const std::wstring& databasePath);

// Whether a -wal beside a collection can be the collection's own log: a log starts with its
// magic number, and its pages (JudgeWalByItsPages) must not speak against it. SQLite passes over
// a file that is no log at all, but takes the pages of another database's log for the
// collection's newest ones; such a log is set aside.
enum class WalFit {
    NoLog,            // there is no -wal, or an empty one
    Fits,             // nothing speaks against it
    NotALog,          // too short for a header, or without the magic number
    AnotherDatabase,  // it defines another schema, or SQLite reads the collection whole only
                      // without it
    InDoubt,          // its pages alone cannot tell; what SQLite reads with it decides
};

// Whether the -wal is another database's and must not be applied.
inline bool IsForeignLog(WalFit fit) { return fit == WalFit::AnotherDatabase; }

// databasePath: the private copy; its -wal lies beside it.
WalFit ReadWalFit(const std::wstring& databasePath);
