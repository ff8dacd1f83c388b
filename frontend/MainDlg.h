#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "ProgressDlg.h"
#include "RepairWorker.h"
#include "res/resource.h"
#include "winkit/DialogImpl.h"
#include "winkit/MessageLoop.h"
#include "winkit/UpdateUI.h"

// The program's main window: guidance, the read-only path field, Browse, Repair and Close. A
// repair runs on a thread of its own while a progress dialog shows it; meanwhile nothing here
// can start another one, and every way of closing cancels it first.
class CMainDlg : public winkit::DialogImpl<CMainDlg>,
                 public winkit::UpdateUI<CMainDlg>,
                 public winkit::MessageFilter,
                 public winkit::IdleHandler {
public:
    enum { IDD = IDD_REPAIR };
    // Posted by the repair's thread when the repair has ended.
    static constexpr UINT kRepairEnded = WM_APP + 1;
    // Posted by the repair's thread when it waits for the user, or no longer does.
    static constexpr UINT kRepairRequest = WM_APP + 2;

    ~CMainDlg() override;

    BOOL PreTranslateMessage(MSG* message) override;
    BOOL OnIdle() override;

    WINKIT_BEGIN_MSG_MAP(CMainDlg)
        WINKIT_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        WINKIT_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
        WINKIT_MESSAGE_HANDLER(kRepairEnded, OnRepairEnded)
        WINKIT_MESSAGE_HANDLER(kRepairRequest, OnRepairRequest)
        WINKIT_COMMAND_ID_HANDLER(IDOK, OnRepair)
        WINKIT_COMMAND_ID_HANDLER(IDCANCEL, OnClose)
        WINKIT_COMMAND_ID_HANDLER(IDC_BROWSE, OnBrowse)
    WINKIT_END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRepairEnded(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnRepairRequest(UINT, WPARAM withdrawn, LPARAM, BOOL&);
    LRESULT OnRepair(WORD, WORD, HWND, BOOL&);
    LRESULT OnClose(WORD, WORD id, HWND, BOOL&);
    LRESULT OnBrowse(WORD, WORD, HWND, BOOL&);

    void CloseDialog(int code);

    // The path field's text, at most 259 characters.
    std::wstring ReadPathField();
    // A box owned by this dialog, with an OK button only.
    void ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT icon = 0);

private:
    // Stops a running repair and waits for it to have cleaned up; returns its box.
    void EndRepair();
    void EnableRepairCommands(bool enable);
    void ShowRepairOutcome();
    // The file dialog of Browse; empty when the user chose no file.
    std::wstring ChooseCollectionFile();
    // Closes the box or file dialog shown for the repair, as its No or Cancel would.
    void CloseRequestWindow();

    std::unique_ptr<RepairWorker> repair_;
    std::unique_ptr<CProgressDlg> progress_;
    // What is shown for the repair just now: its box or file dialog runs a message loop of its
    // own, in which the repair may end; its outcome waits until the box or dialog has closed.
    enum class Showing { Nothing, Notice, Question, FileDialog };
    Showing showing_ = Showing::Nothing;
    bool outcomeWaiting_ = false;
};
