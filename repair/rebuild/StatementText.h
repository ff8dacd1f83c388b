#pragma once

#include <string>

// How the SQL text of a schema entry reads once an export has written it out followed by a
// semicolon, as .dump and .recover both do. SQLite itself reads only the first statement of a
// stored text and ignores the rest, so a text may carry statements of its own that a plain
// replay would run; and a text that ends inside a comment, a quoted string or a trigger's body
// would swallow what the export writes after it.

// What the stored text holds.
enum class StatementShape {
    Empty,        // nothing but white space and comments
    One,          // exactly one statement, with or without its closing semicolon
    OneThenMore,  // one whole statement, then text of other statements
    Unfinished,   // a comment, quoted string or trigger body that the text leaves open
};

// ownLength receives the length of the first statement, its closing semicolon left out, where
// the shape is One or OneThenMore (for One without a semicolon: the whole text).
StatementShape ReadStatementShape(const std::string& text, std::size_t* ownLength = nullptr);
