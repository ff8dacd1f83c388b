#pragma once

#include <windows.h>
#include <shobjidl.h>

// The progress of a long task on a window's taskbar button, where the system offers that
// (Windows 7 and later); elsewhere it shows nothing and costs nothing. Cleared at the end.
class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    void Show(double fraction);
    void ShowUnknown();

private:
    HWND window_;
    ITaskbarList3* taskbar_ = nullptr;
};
