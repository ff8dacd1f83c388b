/*
 * Shows progress on one window's taskbar button through the shell's COM object. When that object
 * cannot be created or initialised, taskbar_ stays null and the other methods do nothing. COM must
 * already be initialised on the calling thread, or the creation fails.
 */
#include "TaskbarProgress.h"

namespace {

constexpr ULONGLONG kSteps = 1000;

}  // namespace

TaskbarProgress::TaskbarProgress(HWND window) : window_(window) {
    void* taskbar = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_ITaskbarList3, &taskbar))) {
        taskbar_ = static_cast<ITaskbarList3*>(taskbar);
        if (FAILED(taskbar_->HrInit())) {
            taskbar_->Release();
            taskbar_ = nullptr;
        }
    }
}

TaskbarProgress::~TaskbarProgress() {
    if (taskbar_ != nullptr) {
        taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
        taskbar_->Release();
    }
}

void TaskbarProgress::Show(double fraction) {
    if (taskbar_ != nullptr) {
        taskbar_->SetProgressState(window_, TBPF_NORMAL);
        // A fraction of 0.25 is sent as 250 of 1000.
        taskbar_->SetProgressValue(window_, static_cast<ULONGLONG>(fraction * kSteps), kSteps);
    }
}

void TaskbarProgress::ShowUnknown() {
    if (taskbar_ != nullptr) {
        taskbar_->SetProgressState(window_, TBPF_INDETERMINATE);
    }
}
