#pragma once

#include <optional>
#include <string>

#include "repair/pages/RecordFormat.h"

// Values read back from the rebuilt file through the shell, exactly: each comes as one token of
// its type and its digits or bytes, so that no value can break a result line apart and a real
// keeps every bit (quote() writes reals that read back the same).

// The SQL expression that gives a value's token.
std::string TypedValueSql(const std::string& expression);

// The comparable value of a token; nothing for a token of any other shape.
std::optional<StoredValue> ParseTypedValue(const std::string& token);
