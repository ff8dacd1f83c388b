#pragma once

#include <string>

// Deletes a database file and the files SQLite keeps beside it while it is open or was left
// open (-journal, -wal, -shm), where they exist. What cannot be deleted stays; every caller
// has a later chance at it (the run folder's removal, the sweep of a later start).
void DeleteDatabaseFiles(const std::wstring& path);
