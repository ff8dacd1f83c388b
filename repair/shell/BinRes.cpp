#include "BinRes.h"

#include <windows.h>

#include <vector>

#include "winkit/File.h"

std::string_view BinRes::Find(const std::wstring& type, int number) {
    HRSRC resource = ::FindResourceW(nullptr, MAKEINTRESOURCEW(number), type.c_str());
    HGLOBAL loaded = resource ? ::LoadResource(nullptr, resource) : nullptr;
    const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return {};
    }
    return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(nullptr, resource));
}

bool BinRes::WriteResourceToFile(std::wstring type, int number, std::wstring fileName,
                                 std::wstring directory) {
    if (directory.empty()) {
        directory = ProgramDirectory();
    }
    std::string_view image = Find(type, number);
    if (image.empty()) {
        // Writing an empty file would replace a working copy of the tool with nothing.
        return false;
    }
    // Windows treats a doubled backslash inside a path as one separator.
    winkit::File out;
    if (!out.CreateForWriting(directory + L"\\" + fileName)) {
        return false;
    }
    bool written = out.Write(image.data(), image.size());
    return out.Close() && written;
}

std::wstring BinRes::ProgramDirectory() {
    // A path longer than the first guess is truncated by GetModuleFileNameW, and a truncated
    // path names the wrong folder; grow the buffer until the whole path fits.
    std::vector<wchar_t> path(128);
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size() - 1 || path.size() >= 32768) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::wstring programPath(path.begin(), path.end());
    std::wstring::size_type lastBackslash = programPath.rfind(L'\\');
    if (lastBackslash == std::wstring::npos) {
        throw "Unable to get exe location";
    }
    return programPath.substr(0, lastBackslash);
}
