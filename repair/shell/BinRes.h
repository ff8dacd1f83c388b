#pragma once

#include <string>
#include <string_view>

// Executable images that the program carries as resources of its own.
class BinRes {
public:
    BinRes() = delete;

    // The bytes of the resource of the given type and integer id in this program's own image;
    // empty when there is no such resource.
    static std::string_view Find(const std::wstring& type, int number);

    // Writes the resource to directory\fileName, byte for byte, replacing a file of that name.
    // An empty directory means the program's own directory. False when the resource is missing
    // or not every byte reached the file; a file that cannot be opened is left as it was.
    [[nodiscard]] static bool WriteResourceToFile(std::wstring type, int number,
                                                  std::wstring fileName, std::wstring directory);

    // The folder of the running executable, without a trailing backslash.
    // Throws the text "Unable to get exe location" when the path holds no backslash.
    static std::wstring ProgramDirectory();
};
