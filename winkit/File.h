#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Handle.h"

namespace winkit {

// Writes all bytes to a file or pipe, looping over partial writes and over WriteFile's 32-bit
// count; false when a write fails (a full disk, a pipe whose reader has gone).
bool WriteAll(HANDLE handle, const void* data, std::size_t size);

// Whether a file, read from its current position to its end, holds exactly these bytes.
bool HoldsExactly(HANDLE file, std::string_view expected);

// A file opened through CreateFileW; holds the handle only when the open succeeded.
class File {
public:
    // Creates or truncates the file for writing, letting others read it meanwhile.
    bool CreateForWriting(const std::wstring& path);
    // Opens an existing file for reading, letting others read and write it meanwhile.
    bool OpenForReading(const std::wstring& path);

    bool IsOpen() const { return handle_.IsOpen(); }
    HANDLE Get() const { return handle_.Get(); }

    // Writes all bytes, looping over partial writes; false when the file is not open or a write fails.
    bool Write(const void* data, std::size_t size);
    // Reads up to size bytes; returns the count read, 0 at the end or on failure.
    std::size_t Read(void* buffer, std::size_t size);

    bool Close() { return handle_.Close(); }

private:
    Handle handle_;
};

}  // namespace winkit
