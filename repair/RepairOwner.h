#pragma once

#include <string>

// What the repair needs from the window that started it: the chosen path, and a way to tell
// the user the outcome. The main dialog supplies it; tests supply a recording stand-in.
class RepairOwner {
public:
    // The path field's text, at most 259 UTF-16 code units.
    virtual std::wstring ReadPathField() = 0;
    // A modal box with an OK button only and no icon; returns when the user dismissed it.
    virtual void ShowMessageBox(std::wstring text, std::wstring caption) = 0;

protected:
    ~RepairOwner() = default;
};
