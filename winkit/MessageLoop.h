#pragma once

#include <windows.h>

#include <vector>

namespace winkit {

class MessageFilter {
public:
    // TRUE when the message has been handled and must be neither translated nor dispatched.
    virtual BOOL PreTranslateMessage(MSG* message) = 0;

protected:
    ~MessageFilter() = default;
};

class IdleHandler {
public:
    virtual BOOL OnIdle() = 0;

protected:
    ~IdleHandler() = default;
};

// The thread's message loop: filters see every message first, idle handlers run whenever the
// queue has run empty.
class MessageLoop {
public:
    virtual ~MessageLoop() = default;

    void AddMessageFilter(MessageFilter* filter) { filters_.push_back(filter); }
    void RemoveMessageFilter(MessageFilter* filter) { RemoveFirst(filters_, filter); }
    void AddIdleHandler(IdleHandler* handler) { idleHandlers_.push_back(handler); }
    void RemoveIdleHandler(IdleHandler* handler) { RemoveFirst(idleHandlers_, handler); }

    // Runs until WM_QUIT and returns its exit code.
    int Run();

    virtual BOOL PreTranslateMessage(MSG* message);
    virtual BOOL OnIdle();

private:
    template <typename T>
    static void RemoveFirst(std::vector<T*>& items, T* item) {
        for (auto it = items.begin(); it != items.end(); ++it) {
            if (*it == item) {
                items.erase(it);
                return;
            }
        }
    }

    MSG message_{};
    std::vector<MessageFilter*> filters_;
    std::vector<IdleHandler*> idleHandlers_;
};

}  // namespace winkit
