#pragma once

#include <string>

// The files SQLite keeps beside a database while it is open, or leaves there after a crash. The
// next program that opens the database takes them for its own: it rolls a -journal back into
// it and reads a -wal as its newest pages.
inline constexpr const wchar_t* kCompanionSuffixes[] = {L"-journal", L"-wal", L"-shm"};

// Deletes a database file and the files SQLite keeps beside it while it is open or was left
// open (-journal, -wal, -shm), where they exist. What cannot be deleted stays; every caller
// has a later chance at it (the run folder's removal, the sweep of a later start).
void DeleteDatabaseFiles(const std::wstring& path);
