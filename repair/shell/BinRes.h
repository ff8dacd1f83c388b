#pragma once

#include <string>

// Writes executable images that the program carries as resources of its own.
class BinRes {
public:
    BinRes() = delete;

    // Writes the resource of the given type and integer id to directory\fileName, byte for byte.
    // An empty directory means the program's own directory. Failures are silent: a file that
    // cannot be opened is left as it was.
    static void WriteResourceToFile(std::wstring type, int number, std::wstring fileName,
                                    std::wstring directory);

    // The folder of the running executable, without a trailing backslash.
    // Throws the text "Unable to get exe location" when the path holds no backslash.
    static std::wstring ProgramDirectory();
};
