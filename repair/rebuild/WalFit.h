#pragma once

#include <string>

// Whether a -wal beside a collection can be the collection's own log, as far as the two files'
// headers tell: a log starts with its magic number and names the page size of its database.
// SQLite passes over a file that is no log at all (it costs the repair nothing), but takes the
// pages of another database's log for the collection's newest ones, and the repair then fails
// without a reason of its own; this gives it one where the page sizes tell. A log of another
// database with the same page size cannot be told from the collection's own.
enum class WalFit {
    NoLog,          // there is no -wal, or an empty one
    Fits,           // nothing in the headers speaks against it
    NotALog,        // too short for a header, or without the magic number
    OtherPageSize,  // the log of a database with another page size
};

// databasePath: the private copy; its -wal lies beside it.
WalFit ReadWalFit(const std::wstring& databasePath);
