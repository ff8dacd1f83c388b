#pragma once

#include <windows.h>
#include <commdlg.h>

namespace winkit {

// The system's file-open or file-save dialog over a fixed 260-unit file name buffer.
// Like the classic kit it adds OFN_ENABLEHOOK with a hook that handles nothing, and
// OFN_ENABLESIZING so the explorer-style dialog stays resizable despite the hook.
class FileDialog {
public:
    FileDialog(bool openFileDialog, const wchar_t* defaultExtension, const wchar_t* fileName,
               DWORD flags, const wchar_t* filter, HWND parent);

    // IDOK when the user chose a file, IDCANCEL otherwise (cancelled or failed).
    INT_PTR DoModal(HWND owner);

    const wchar_t* FileName() const { return fileName_; }
    const OPENFILENAMEW& Options() const { return options_; }

private:
    static UINT_PTR CALLBACK HookProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

    bool openFileDialog_;
    wchar_t fileName_[MAX_PATH] = {};
    wchar_t fileTitle_[256] = {};
    OPENFILENAMEW options_{};
};

}  // namespace winkit
