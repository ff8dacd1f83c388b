#pragma once

#include <string>

#include "repair/shell/Shell.h"

// Fields of a collection's header that neither a dump nor the rows carry, and that a catalogue
// may rely on: its own version number in user_version, the application id, and how freed pages
// are given back. A new file has to get them before its first table exists (auto_vacuum cannot
// change after that).
struct HeaderFields {
    long long userVersion = 0;
    long long applicationId = 0;
    int autoVacuum = 0;  // 0 none, 1 full, 2 incremental
};

// Reads the fields from the private copy. A header the shell cannot read gives the defaults; a
// recovery then sets the fields it can still read itself.
HeaderFields ReadHeaderFields(const Shell& shell, const std::wstring& databasePath);

// The statements that give a new, empty file its first page: page size 8192, UTF-8, and the
// fields. With pinTable, a table of that name is made too, so that the file is no longer empty
// and no PRAGMA of the input can change its encoding or auto_vacuum any more.
std::string FirstPageStatements(const HeaderFields& fields, const std::string& pinTable);
