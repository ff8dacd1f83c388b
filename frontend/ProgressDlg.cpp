/*
 * Keeps the progress dialog up to date from timers on the window's own thread: one tick makes the
 * dialog appear, a repeating one polls the worker. Each Refresh copies the worker's state and
 * carries it to the step text, the elapsed time, the bar and the taskbar button. The last texts,
 * bar position and marquee state are cached, so that a control is touched only when its value
 * changes; code that alters a control elsewhere must reset the matching cache.
 */
#include "ProgressDlg.h"

#include <commctrl.h>
#include <shlwapi.h>

#include "winkit/AppModule.h"
#include "winkit/WideString.h"

namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kRefreshTimer = 2;
constexpr UINT kShowAfterMs = 500;
constexpr UINT kRefreshEveryMs = 100;
constexpr int kBarSteps = 1000;

const wchar_t* StepText(RepairStep step) {
    switch (step) {
        case RepairStep::CopyingCollection:
            return L"Copying the collection...";
        case RepairStep::CheckingCollection:
            return L"Checking the collection...";
        case RepairStep::Rebuilding:
            return L"Reading and rebuilding the collection...";
        case RepairStep::PuttingBackRows:
            return L"Putting back rows...";
        case RepairStep::CheckingResult:
            return L"Checking the result...";
    }
    // Reached only by a value that no case names; such a step shows an empty line.
    return L"";
}

// Rounds down to whole seconds and shows hours only from 3600 seconds on: 125,000 ms gives 2:05,
// and 3,725,000 ms gives 1:02:05.
std::wstring ElapsedText(ULONGLONG milliseconds) {
    ULONGLONG seconds = milliseconds / 1000;
    if (seconds >= 3600) {
        return winkit::FormatWide(L"Elapsed time: %u:%02u:%02u", static_cast<unsigned>(seconds / 3600),
                                  static_cast<unsigned>(seconds / 60 % 60),
                                  static_cast<unsigned>(seconds % 60));
    }
    return winkit::FormatWide(L"Elapsed time: %u:%02u", static_cast<unsigned>(seconds / 60),
                              static_cast<unsigned>(seconds % 60));
}

}  // namespace

CProgressDlg::CProgressDlg(RepairWorker& worker, std::wstring inputPath)
    : worker_(worker), inputPath_(std::move(inputPath)) {}

// Offers each message to the dialog first, which is how Tab, Enter and Escape work in a modeless
// dialog.
BOOL CProgressDlg::PreTranslateMessage(MSG* message) {
    return hwnd_ != nullptr && ::IsDialogMessageW(hwnd_, message);
}

LRESULT CProgressDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    // Must be set before the first Refresh, which subtracts it; left at 0, the elapsed time would
    // count from the system's start.
    started_ = ::GetTickCount64();
    ::SetWindowTextW(GetDlgItem(IDC_PROGRESS_FILE), ::PathFindFileNameW(inputPath_.c_str()));
    ::SendMessageW(GetDlgItem(IDC_PROGRESS_BAR), PBM_SETRANGE32, 0, kBarSteps);
    if (winkit::MessageLoop* loop = winkit::module.GetMessageLoop()) {
        loop->AddMessageFilter(this);
    }
    Refresh();
    ::SetTimer(hwnd_, kShowTimer, kShowAfterMs, nullptr);
    ::SetTimer(hwnd_, kRefreshTimer, kRefreshEveryMs, nullptr);
    // FALSE keeps the system from setting the focus; ShowNow sets it once the dialog is visible.
    return FALSE;
}

LRESULT CProgressDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    ::KillTimer(hwnd_, kShowTimer);
    ::KillTimer(hwnd_, kRefreshTimer);
    // Its destructor clears the progress on the owner's taskbar button, so it goes with the window
    // and not only with this object.
    taskbar_.reset();
    if (winkit::MessageLoop* loop = winkit::module.GetMessageLoop()) {
        loop->RemoveMessageFilter(this);
    }
    return 0;
}

LRESULT CProgressDlg::OnTimer(UINT, WPARAM timer, LPARAM, BOOL&) {
    if (timer == kShowTimer) {
        ShowNow();
    }
    // Runs after ShowNow too, so the taskbar object just made gets its first value in the same
    // tick.
    Refresh();
    return 0;
}

void CProgressDlg::ShowNow() {
    if (shown_ || hwnd_ == nullptr) {
        return;
    }
    ::KillTimer(hwnd_, kShowTimer);
    CenterWindow();
    ShowWindow(SW_SHOW);
    ::SetFocus(GetDlgItem(IDCANCEL));
    shown_ = true;
    // The progress goes on the owner's taskbar button, as an owned dialog normally has none of its
    // own.
    taskbar_ = std::make_unique<TaskbarProgress>(::GetWindow(hwnd_, GW_OWNER));
    // No real position is -1, so the next Refresh sends the position even if it has not changed.
    position_ = -1;
}

LRESULT CProgressDlg::OnCancel(WORD, WORD, HWND, BOOL&) {
    // The repair ends within moments; the main dialog hears of it and closes this dialog.
    worker_.Cancel();
    ::EnableWindow(GetDlgItem(IDCANCEL), FALSE);
    Refresh();
    return 0;
}

void CProgressDlg::Refresh() {
    // One copy serves the whole pass, so that step, fraction and unknown belong together while the
    // repair goes on writing.
    RepairWorker::State state = worker_.Current();
    std::wstring step = worker_.IsCancelling() ? L"Cancelling..." : StepText(state.step);
    if (step != step_) {
        step_ = step;
        ::SetWindowTextW(GetDlgItem(IDC_PROGRESS_STEP), step_.c_str());
    }
    std::wstring elapsed = ElapsedText(::GetTickCount64() - started_);
    if (elapsed != elapsed_) {
        elapsed_ = elapsed;
        ::SetWindowTextW(GetDlgItem(IDC_PROGRESS_ELAPSED), elapsed_.c_str());
    }
    // Comes before the position test: on leaving the marquee it resets position_, which makes that
    // test send the position again.
    SetUnknown(state.unknown);
    // The cast drops the remainder: a fraction of 0.4567 becomes position 456.
    int position = static_cast<int>(state.fraction * kBarSteps);
    if (!state.unknown && position != position_) {
        position_ = position;
        ::SendMessageW(GetDlgItem(IDC_PROGRESS_BAR), PBM_SETPOS, position, 0);
    }
    if (taskbar_) {
        if (state.unknown) {
            taskbar_->ShowUnknown();
        } else {
            taskbar_->Show(state.fraction);
        }
    }
}

void CProgressDlg::SetUnknown(bool unknown) {
    if (unknown == unknown_) {
        return;
    }
    unknown_ = unknown;
    HWND bar = GetDlgItem(IDC_PROGRESS_BAR);
    LONG_PTR style = ::GetWindowLongPtrW(bar, GWL_STYLE);
    // The marquee messages work only while the bar has PBS_MARQUEE, so the style is set before
    // starting and removed after stopping.
    if (unknown) {
        ::SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
        ::SendMessageW(bar, PBM_SETMARQUEE, TRUE, 30);
    } else {
        ::SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
        ::SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
        position_ = -1;
    }
}
