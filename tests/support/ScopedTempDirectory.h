/*
 * Redirects the temporary directory by setting two environment variables and puts the earlier
 * values back on destruction. The environment belongs to the whole process, so other threads see
 * the change too.
 */
#pragma once

#include <windows.h>

#include <string>

namespace testing_support {

// Points TMP and TEMP, which GetTempPathW reads, at another directory for the scope's length.
class ScopedTempDirectory {
public:
    // The initialiser list reads the old values before the body overwrites them.
    explicit ScopedTempDirectory(const std::wstring& directory)
        : oldTmp_(Get(L"TMP")), oldTemp_(Get(L"TEMP")) {
        ::SetEnvironmentVariableW(L"TMP", directory.c_str());
        ::SetEnvironmentVariableW(L"TEMP", directory.c_str());
    }
    ~ScopedTempDirectory() {
        ::SetEnvironmentVariableW(L"TMP", oldTmp_.c_str());
        ::SetEnvironmentVariableW(L"TEMP", oldTemp_.c_str());
    }
    // A copy would restore the variables a second time.
    ScopedTempDirectory(const ScopedTempDirectory&) = delete;
    ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;

private:
    static std::wstring Get(const wchar_t* name) {
        // Windows limits a variable to 32767 characters, so one call suffices.
        wchar_t buffer[32768];
        DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        return std::wstring(buffer, length);
    }
    std::wstring oldTmp_;
    std::wstring oldTemp_;
};

}  // namespace testing_support
