#pragma once

#include <set>
#include <string>

// What a database's page 1 says about its schema, read without SQLite. A -wal or journal
// carries no mark of the database it belongs to; its image of page 1 is the one place that
// names the tables it was written for.

// The names of the tables a page 1 that is the schema's only page defines, upper case; none
// where its schema goes on over other pages or the page cannot be read.
std::set<std::string> TablesOnPageOne(const std::string& page);

// Whether the bytes are a database's page 1: its header's magic text, then a whole b-tree page of
// the schema (with tables or without, on this page or over others).
bool IsPageOne(const std::string& page);

// Whether a companion's image of page 1 defines another database's schema: it names tables, and
// none of them is a table of the collection's own page 1 (or, where that page names none that
// can be read, one of the catalogue's tables). Renaming a table is a statement like any other,
// so one shared name is enough to belong.
bool DefinesAnotherSchema(const std::string& ourPageOne, const std::string& theirPageOne);
