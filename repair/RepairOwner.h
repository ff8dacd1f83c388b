#pragma once

#include <string>

// What the repair needs from the window that started it: the chosen path, a way to tell the
// user something, and one question that only the user can answer. The main dialog supplies it;
// tests supply a recording stand-in. A repair that runs on a thread of its own calls it from
// there; each call waits for the user, and a cancel of the repair ends the wait.
class RepairOwner {
public:
    // The path field's text, at most 259 UTF-16 code units.
    virtual std::wstring ReadPathField() = 0;
    // A modal box with an OK button only and no icon; returns when the user dismissed it.
    virtual void ShowMessageBox(std::wstring text, std::wstring caption) = 0;
    // A box with the question and the buttons Yes and No; on Yes, the same file dialog as
    // Browse. Returns the chosen file's path: empty after No, after the dialog was closed
    // without a choice, and when the repair was cancelled meanwhile.
    virtual std::wstring ChooseCollectionFile(std::wstring question, std::wstring caption) = 0;

protected:
    ~RepairOwner() = default;
};
