#pragma once

#include <windows.h>

#include "repair/RepairOwner.h"
#include "res/resource.h"
#include "winkit/DialogImpl.h"
#include "winkit/MessageLoop.h"
#include "winkit/UpdateUI.h"
#include "winkit/WaitCursor.h"

// The program's only window: guidance, the read-only path field, Browse, Repair and Close.
class CMainDlg : public winkit::DialogImpl<CMainDlg>,
                 public winkit::UpdateUI<CMainDlg>,
                 public winkit::MessageFilter,
                 public winkit::IdleHandler,
                 public RepairOwner {
public:
    enum { IDD = IDD_REPAIR };

    BOOL PreTranslateMessage(MSG* message) override;
    BOOL OnIdle() override;

    WINKIT_BEGIN_MSG_MAP(CMainDlg)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINKIT_COMMAND_ID_HANDLER(IDOK, OnRepair)
        WINKIT_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
        WINKIT_COMMAND_ID_HANDLER(IDC_BROWSE, OnBrowse)
    WINKIT_END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRepair(WORD, WORD, HWND, BOOL&);
    LRESULT OnClose(WORD, WORD id, HWND, BOOL&);
    LRESULT OnBrowse(WORD, WORD, HWND, BOOL&);

    void CloseDialog(int code);

    // What the repair asks of its owner.
    std::wstring ReadPathField() override;
    void ShowMessageBox(std::wstring text, std::wstring caption) override;

private:
    // Set while a repair runs, so the hourglass goes before a message box comes up.
    winkit::WaitCursor* repairCursor_ = nullptr;
};
