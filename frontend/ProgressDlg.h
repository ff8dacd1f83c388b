#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "RepairWorker.h"
#include "TaskbarProgress.h"
#include "res/resource.h"
#include "winkit/DialogImpl.h"
#include "winkit/MessageLoop.h"

// The small dialog that shows a running repair: the collection's name, the step in words, a
// bar, the time so far, and Cancel (also Escape and the close box). Owned by the main dialog and
// centred on it. It shows only once the repair has taken half a second, so that short repairs
// do not make it flash. It reads the worker's state on a timer, so that a repair never waits
// for the window.
class CProgressDlg : public winkit::DialogImpl<CProgressDlg>, public winkit::MessageFilter {
public:
    enum { IDD = IDD_PROGRESS };

    CProgressDlg(RepairWorker& worker, std::wstring inputPath);

    BOOL PreTranslateMessage(MSG* message) override;
    // Shows the dialog now, if it is not yet shown.
    void ShowNow();

    WINKIT_BEGIN_MSG_MAP(CProgressDlg)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINKIT_MESSAGE_HANDLER(WM_TIMER, OnTimer)
        WINKIT_COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    WINKIT_END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnTimer(UINT, WPARAM timer, LPARAM, BOOL&);
    LRESULT OnCancel(WORD, WORD, HWND, BOOL&);

private:
    void Refresh();
    void SetUnknown(bool unknown);

    RepairWorker& worker_;
    std::wstring inputPath_;
    ULONGLONG started_ = 0;
    bool shown_ = false;
    bool unknown_ = false;
    int position_ = -1;
    std::wstring step_;
    std::wstring elapsed_;
    std::unique_ptr<TaskbarProgress> taskbar_;
};
