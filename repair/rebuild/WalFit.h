#pragma once

#include <string>

// Whether a -wal beside a collection can be the collection's own log: a log starts with its
// magic number, and its image of page 1, where it has one, names its database's tables
// (WalBelonging). SQLite passes over a file that is no log at all, but takes the pages of
// another database's log for the collection's newest ones; such a log is set aside.
enum class WalFit {
    NoLog,            // there is no -wal, or an empty one
    Fits,             // nothing speaks against it
    NotALog,          // too short for a header, or without the magic number
    AnotherDatabase,  // it defines another schema, or SQLite reads the collection whole only
                      // without it
    InDoubt,          // its pages alone cannot tell; what SQLite reads with it decides (WalTrial)
};

// Whether the -wal is another database's and must not be applied.
inline bool IsForeignLog(WalFit fit) { return fit == WalFit::AnotherDatabase; }

// databasePath: the private copy; its -wal lies beside it.
WalFit ReadWalFit(const std::wstring& databasePath);
