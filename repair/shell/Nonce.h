#pragma once

#include <string>

// A fresh 128-bit value from the system's cryptographic generator, as 32 hex digits.
// Returns an empty string when the generator fails.
std::wstring MakeNonce();
