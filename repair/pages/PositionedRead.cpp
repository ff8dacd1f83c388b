/*
 * Reads an exact number of bytes at an offset, through an open handle or a file opened for the
 * call, and treats a short read as a failure.
 */
#include "PositionedRead.h"

#include "winkit/Handle.h"

bool ReadAt(HANDLE file, long long offset, void* into, std::size_t size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ::ReadFile(file, into, static_cast<DWORD>(size), &read, &at) != FALSE && read == size;
}

// The caller sizes bytes beforehand; that size is the amount requested.
bool ReadAt(const std::wstring& path, long long offset, std::string& bytes) {
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsOpen() && ReadAt(file.Get(), offset, bytes.data(), bytes.size());
}
