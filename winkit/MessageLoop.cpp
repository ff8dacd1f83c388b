#include "MessageLoop.h"

namespace winkit {

int MessageLoop::Run() {
    bool idle = true;
    for (;;) {
        if (idle && !::PeekMessageW(&message_, nullptr, 0, 0, PM_NOREMOVE)) {
            OnIdle();
            idle = false;
        }
        BOOL got = ::GetMessageW(&message_, nullptr, 0, 0);
        if (got == -1) {
            continue;
        }
        if (!got) {
            return static_cast<int>(message_.wParam);
        }
        if (!PreTranslateMessage(&message_)) {
            ::TranslateMessage(&message_);
            ::DispatchMessageW(&message_);
        }
        // The queue may have run empty again after this message.
        idle = true;
    }
}

BOOL MessageLoop::PreTranslateMessage(MSG* message) {
    // The most recently added filter sees the message first. Iterating by index keeps this safe
    // when a filter removes itself while it handles the message.
    for (size_t i = filters_.size(); i > 0; --i) {
        if (i <= filters_.size() && filters_[i - 1]->PreTranslateMessage(message)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL MessageLoop::OnIdle() {
    for (size_t i = 0; i < idleHandlers_.size(); ++i) {
        idleHandlers_[i]->OnIdle();
    }
    return FALSE;
}

}  // namespace winkit
