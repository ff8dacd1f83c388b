#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder inside the temporary directory, removed with everything in it at scope end.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& prefix = L"kvx");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return (path_ / name).wstring(); }

private:
    std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// Names of the files directly inside a folder, sorted.
std::vector<std::wstring> ListFolder(const std::filesystem::path& folder);

}  // namespace testing_support
