#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// Reads exactly size bytes at offset; false where the file holds fewer there or cannot be read.
bool ReadAt(HANDLE file, long long offset, void* into, std::size_t size);
// The same for bytes.size() bytes of the file at path, opened for this read alone.
bool ReadAt(const std::wstring& path, long long offset, std::string& bytes);
