#pragma once

#include <string>

#include "repair/base/Outcome.h"
#include "winkit/Handle.h"

// The SQLite shell the program carries, written out for one repair. It goes only into a new
// file, is read back and compared with the resource, and is then held open for the whole
// repair without write or delete sharing: no other program can change, replace or remove it
// between the check and any start of it.
class ToolImage {
public:
    // path names a file that must not exist yet. Failures are CannotStart, with what went wrong.
    Outcome Write(const std::wstring& path);
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
    winkit::Handle guard_;
};
