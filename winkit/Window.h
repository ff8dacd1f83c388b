#pragma once

#include <windows.h>

#include <string>

namespace winkit {

// A thin wrapper over a window handle it does not own.
class Window {
public:
    Window() = default;
    explicit Window(HWND window) : hwnd_(window) {}

    HWND Handle() const { return hwnd_; }
    bool IsWindow() const { return hwnd_ != nullptr && ::IsWindow(hwnd_); }

    HWND GetDlgItem(int id) const { return ::GetDlgItem(hwnd_, id); }
    std::wstring GetWindowText(int maxUnits) const;
    bool SetWindowText(const std::wstring& text) { return ::SetWindowTextW(hwnd_, text.c_str()) != FALSE; }
    bool ShowWindow(int showCommand) { return ::ShowWindow(hwnd_, showCommand) != FALSE; }
    bool DestroyWindow() { return ::DestroyWindow(hwnd_) != FALSE; }
    HICON SetIcon(HICON icon, bool big) {
        return reinterpret_cast<HICON>(::SendMessageW(hwnd_, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                                                      reinterpret_cast<LPARAM>(icon)));
    }
    int MessageBox(const std::wstring& text, const std::wstring& caption, UINT type) {
        return ::MessageBoxW(hwnd_, text.c_str(), caption.c_str(), type);
    }

    // Centres on the owner, or without one on the work area of the nearest monitor, keeping the
    // window inside that work area. Moves only: no resize, no z-order change, no activation.
    bool CenterWindow();

protected:
    HWND hwnd_ = nullptr;
};

}  // namespace winkit
