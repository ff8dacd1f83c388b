#pragma once

#include <windows.h>

namespace winkit {

// Shows the hourglass while work blocks the window's thread; the earlier cursor comes back at
// scope end, or earlier through Restore (before a message box, for instance).
class WaitCursor {
public:
    WaitCursor() : previous_(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { Restore(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    void Restore() {
        if (active_) {
            ::SetCursor(previous_);
            active_ = false;
        }
    }

private:
    HCURSOR previous_;
    bool active_ = true;
};

}  // namespace winkit
