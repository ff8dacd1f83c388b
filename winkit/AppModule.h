#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>

#include "MessageLoop.h"

namespace winkit {

// The process's module: where resources come from, and which thread runs which message loop.
class AppModule {
public:
    HRESULT Init(HINSTANCE instance);
    void Term();

    HINSTANCE ResourceInstance() const { return instance_; }
    DWORD MainThreadId() const { return mainThreadId_; }

    bool AddMessageLoop(MessageLoop* loop);
    bool RemoveMessageLoop();
    MessageLoop* GetMessageLoop(DWORD threadId = ::GetCurrentThreadId());

private:
    HINSTANCE instance_ = nullptr;
    DWORD mainThreadId_ = 0;
    std::mutex lock_;
    std::unique_ptr<std::map<DWORD, MessageLoop*>> loops_;
};

// The one module of the program.
extern AppModule module;

}  // namespace winkit
