/*
 * Creates uniquely named folders for tests, removes them again, and moves whole files to and from
 * strings. Reading and writing throw on failure, while removal ignores errors.
 */
#include "TempFolder.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

TempFolder::TempFolder(const std::wstring& prefix) {
    // Shared by all objects and atomic, so threads draw different numbers; the process id keeps
    // test processes running side by side apart.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path candidate =
            base / (prefix + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(counter++));
        // False means the folder exists already, and the next number is tried. Other failures
        // throw, which ends the loop.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder() {
    // A destructor must not throw, for instance over a file still open; what cannot be removed
    // stays.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    // Binary mode keeps Windows from translating line ends, which would shift page offsets.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::wstring> ListFolder(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().wstring());
    }
    // The iterator's order is unspecified; sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support
