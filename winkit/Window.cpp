/*
 * Reads a window's text and centres a window through the Win32 calls on hwnd_, which must be set
 * beforehand.
 */
#include "Window.h"

#include <algorithm>
#include <vector>

namespace winkit {

std::wstring Window::GetWindowText(int maxUnits) const {
    // The extra unit holds the terminator, so maxUnits counts text only.
    std::vector<wchar_t> buffer(static_cast<size_t>(maxUnits) + 1, L'\0');
    ::GetWindowTextW(hwnd_, buffer.data(), maxUnits + 1);
    return std::wstring(buffer.data());
}

bool Window::CenterWindow() {
    RECT window{};
    if (!::GetWindowRect(hwnd_, &window)) {
        return false;
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor)) {
        return false;
    }
    RECT area = monitor.rcWork;
    RECT centreOn = area;
    if (HWND owner = ::GetWindow(hwnd_, GW_OWNER)) {
        ::GetWindowRect(owner, &centreOn);
    }
    LONG width = window.right - window.left;
    LONG height = window.bottom - window.top;
    LONG left = (centreOn.left + centreOn.right) / 2 - width / 2;
    LONG top = (centreOn.top + centreOn.bottom) / 2 - height / 2;
    // The right limit is applied first and the left one last, so an oversized window keeps its
    // left edge visible: width 1200 in an area from 0 to 1000 gives min(-100, -200) = -200, then
    // max(0, -200) = 0.
    left = std::max(area.left, std::min(left, area.right - width));
    top = std::max(area.top, std::min(top, area.bottom - height));
    return ::SetWindowPos(hwnd_, nullptr, left, top, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

}  // namespace winkit
