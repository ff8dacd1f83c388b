/*
 * Opens files through CreateFileW and moves bytes through them, reporting failure by return value.
 * Both open methods store their result in handle_, which Write and Read test before use. Write
 * passes its bytes on to WriteAll, which, like HoldsExactly, works on a raw HANDLE and leaves
 * closing it to the caller.
 */
#include "File.h"

#include <algorithm>
#include <vector>

namespace winkit {

bool File::CreateForWriting(const std::wstring& path) {
    handle_ = Handle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return IsOpen();
}

bool File::OpenForReading(const std::wstring& path) {
    handle_ = Handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return IsOpen();
}

bool WriteAll(HANDLE handle, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so a larger size is cut to 1 GiB slices; casting 4 GiB
        // directly would give 0.
        DWORD slice = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        // Success with zero bytes written counts as failure, since the loop would otherwise never
        // advance.
        if (!::WriteFile(handle, bytes, slice, &written, nullptr) || written == 0) {
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool HoldsExactly(HANDLE file, std::string_view expected) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart != static_cast<LONGLONG>(expected.size())) {
        return false;
    }
    std::vector<char> buffer(1 << 16);
    std::size_t offset = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return offset == expected.size();
        }
        // The file may have grown since the size check, so the bound is tested before comparing,
        // which keeps offset within expected.
        if (offset + read > expected.size() ||
            expected.compare(offset, read, std::string_view(buffer.data(), read)) != 0) {
            return false;
        }
        offset += read;
    }
}

bool File::Write(const void* data, std::size_t size) {
    return IsOpen() && WriteAll(handle_.Get(), data, size);
}

std::size_t File::Read(void* buffer, std::size_t size) {
    if (!IsOpen()) {
        return 0;
    }
    DWORD slice = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD read = 0;
    if (!::ReadFile(handle_.Get(), buffer, slice, &read, nullptr)) {
        return 0;
    }
    return read;
}

}  // namespace winkit
