/*
 * Fills one OPENFILENAMEW in the constructor and lets DoModal pass it to the open or the save
 * dialog. The structure points into this object's own buffers, so the object must stay in place
 * while it is used.
 */
#include "FileDialog.h"

#include <cwchar>

namespace winkit {

FileDialog::FileDialog(bool openFileDialog, const wchar_t* defaultExtension,
                       const wchar_t* fileName, DWORD flags, const wchar_t* filter, HWND parent)
    : openFileDialog_(openFileDialog) {
    if (fileName != nullptr) {
        // Copies at most 259 units; the zero-initialised last one remains as terminator.
        std::wcsncpy(fileName_, fileName, MAX_PATH - 1);
    }
    options_.lStructSize = sizeof(options_);
    options_.hwndOwner = parent;
    options_.lpstrFilter = filter;
    options_.nFilterIndex = 1;
    options_.lpstrFile = fileName_;
    options_.nMaxFile = MAX_PATH;
    options_.lpstrFileTitle = fileTitle_;
    options_.nMaxFileTitle = 256;
    options_.lpstrDefExt = defaultExtension;
    options_.Flags = flags | OFN_ENABLEHOOK | OFN_ENABLESIZING;
    options_.lpfnHook = &FileDialog::HookProc;
}

INT_PTR FileDialog::DoModal(HWND owner) {
    options_.hwndOwner = owner;
    BOOL chosen = openFileDialog_ ? ::GetOpenFileNameW(&options_) : ::GetSaveFileNameW(&options_);
    return chosen ? IDOK : IDCANCEL;
}

}  // namespace winkit
