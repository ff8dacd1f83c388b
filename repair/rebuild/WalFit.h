#pragma once

#include <string>

// Whether a -wal beside a collection can be the collection's own log: a log starts with its
// magic number and names the page size of its database, and its frames hold pages of the
// collection's kinds (WalBelonging). SQLite passes over a file that is no log at all, but takes
// the pages of another database's log for the collection's newest ones; such a log is set aside.
enum class WalFit {
    NoLog,            // there is no -wal, or an empty one
    Fits,             // nothing speaks against it
    NotALog,          // too short for a header, or without the magic number
    OtherPageSize,    // the log of a database with another page size
    AnotherDatabase,  // its frames contradict the collection's pages
};

// Whether the -wal is another database's and must not be applied.
inline bool IsForeignLog(WalFit fit) {
    return fit == WalFit::OtherPageSize || fit == WalFit::AnotherDatabase;
}

// databasePath: the private copy; its -wal lies beside it.
WalFit ReadWalFit(const std::wstring& databasePath);
