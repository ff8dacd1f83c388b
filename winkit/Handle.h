#pragma once

#include <windows.h>

namespace winkit {

// Owns one kernel handle and closes it exactly once. Both "no handle" spellings of Win32
// (null and INVALID_HANDLE_VALUE) count as empty, since CreateFileW and CreatePipe differ.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Close(); }

    Handle(Handle&& other) noexcept : handle_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = other.Release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool IsOpen() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }

    // For APIs that fill a HANDLE out-parameter; any handle held before is closed first.
    HANDLE* Receive() {
        Close();
        return &handle_;
    }

    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

    // True when nothing was held or CloseHandle succeeded; the object is empty afterwards either way.
    bool Close() {
        if (!IsOpen()) {
            handle_ = nullptr;
            return true;
        }
        BOOL closed = ::CloseHandle(handle_);
        handle_ = nullptr;
        return closed != FALSE;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace winkit
