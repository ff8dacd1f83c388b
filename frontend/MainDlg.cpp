/*
 * Drives one repair at a time from the window's own thread. OnRepair makes the worker and its
 * progress dialog; the worker then posts kRepairRequest when it needs the user and kRepairEnded
 * when it is done. A box or file dialog shown for a request runs its own message loop, so either
 * message can arrive while OnRepairRequest is still waiting in it; showing_ and outcomeWaiting_
 * hold the outcome back until that call resumes. A set repair_ means that a repair is current, and
 * only EndRepair clears it.
 */
#include "MainDlg.h"

#include "repair/RepairCollectionFile.h"
#include "repair/base/RepairMessages.h"
#include "winkit/AppModule.h"
#include "winkit/FileDialog.h"

namespace {

// One filter, as the file dialog wants it: description, zero, pattern, and the closing zeros.
const wchar_t kCollectionFilter[] =
    L"Korvanel Collection Files (*.kvx)\0*.kvx\0\0\0";

struct RequestWindowSearch {
    HWND owner;
    HWND skip;
    WPARAM command;
};

BOOL CALLBACK CloseIfRequestWindow(HWND window, LPARAM context) {
    const auto& search = *reinterpret_cast<const RequestWindowSearch*>(context);
    // The command is posted, not sent, so the window handles it in its own loop, as a click on
    // that button, after the enumeration has moved on.
    if (window != search.skip && ::GetWindow(window, GW_OWNER) == search.owner) {
        ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(search.command, BN_CLICKED), 0);
    }
    return TRUE;
}

HICON LoadProgramIcon(int widthMetric, int heightMetric) {
    return static_cast<HICON>(::LoadImageW(winkit::module.ResourceInstance(),
                                           MAKEINTRESOURCEW(IDI_REPAIR), IMAGE_ICON,
                                           ::GetSystemMetrics(widthMetric),
                                           ::GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR));
}

}  // namespace

CMainDlg::~CMainDlg() { EndRepair(); }

BOOL CMainDlg::PreTranslateMessage(MSG* message) {
    return ::IsDialogMessageW(hwnd_, message);
}

BOOL CMainDlg::OnIdle() { return FALSE; }

LRESULT CMainDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    CenterWindow();
    SetIcon(LoadProgramIcon(SM_CXICON, SM_CYICON), true);
    SetIcon(LoadProgramIcon(SM_CXSMICON, SM_CYSMICON), false);

    winkit::MessageLoop* loop = winkit::module.GetMessageLoop(::GetCurrentThreadId());
    // The loop is given this dialog's address here; OnDestroy takes it back, so that the loop does
    // not call a dialog that is gone.
    if (loop != nullptr) {
        loop->AddMessageFilter(this);
        loop->AddIdleHandler(this);
    }
    UIAddChildWindowContainer(hwnd_);
    return TRUE;
}

LRESULT CMainDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    winkit::MessageLoop* loop = winkit::module.GetMessageLoop(::GetCurrentThreadId());
    if (loop != nullptr) {
        loop->RemoveMessageFilter(this);
        loop->RemoveIdleHandler(this);
    }
    return 0;
}

LRESULT CMainDlg::OnRepair(WORD, WORD, HWND, BOOL&) {
    // The button is disabled during a repair, but a command can still come in other ways.
    if (repair_) {
        return 0;
    }
    // Both checks come before repair_ is set, so a refusal leaves the window ready for another
    // try.
    std::wstring tempDirectory = UsableTempDirectory();
    if (tempDirectory.empty()) {
        ShowMessageBox(kNoTempDirectoryText, kErrorCaption);
        return 0;
    }
    std::wstring inputPath = ReadPathField();
    if (inputPath.empty()) {
        ShowMessageBox(kNoPathChosenText, kErrorCaption);
        return 0;
    }
    // The worker comes first because the progress dialog is built on it, and it starts last, once
    // the dialog that shows it exists.
    repair_ = std::make_unique<RepairWorker>(hwnd_, kRepairEnded, kRepairRequest, tempDirectory,
                                             inputPath);
    progress_ = std::make_unique<CProgressDlg>(*repair_, inputPath);
    EnableRepairCommands(false);
    progress_->Create(hwnd_);
    repair_->Start();
    return 0;
}

LRESULT CMainDlg::OnRepairEnded(UINT, WPARAM, LPARAM, BOOL&) {
    // The message may have been queued before EndRepair dropped the repair, and then there is
    // nothing left to report.
    if (!repair_) {
        return 0;
    }
    // A box is still open further up the stack. It is told to close, and OnRepairRequest shows the
    // outcome once it has.
    if (showing_ != Showing::Nothing) {
        outcomeWaiting_ = true;
        CloseRequestWindow();
        return 0;
    }
    ShowRepairOutcome();
    return 0;
}

void CMainDlg::ShowRepairOutcome() {
    // The report is taken before EndRepair destroys the worker, and shown after it, when the
    // progress dialog is gone and the buttons work again.
    RepairReport report = repair_->Finish();
    EndRepair();
    ShowMessageBox(report.text, report.caption, report.information ? MB_ICONINFORMATION : 0);
}

LRESULT CMainDlg::OnRepairRequest(UINT, WPARAM withdrawn, LPARAM, BOOL&) {
    if (!repair_) {
        return 0;
    }
    if (withdrawn == RepairWorker::kRequestWithdrawn) {
        CloseRequestWindow();
        return 0;
    }
    // The message only says that something changed; the request itself is read from the worker. A
    // late message finds none pending, and one that comes while a box is open is left alone.
    RepairWorker::Request request = repair_->PendingRequest();
    if (showing_ != Showing::Nothing || request.kind == RepairWorker::Request::Kind::None) {
        return 0;
    }
    // The progress dialog stays usable beside the box: its Cancel is the way out.
    if (progress_) {
        progress_->ShowNow();
    }
    std::wstring chosen;
    if (request.kind == RepairWorker::Request::Kind::Notice) {
        showing_ = Showing::Notice;
        ShowMessageBox(request.text, request.caption);
    } else {
        showing_ = Showing::Question;
        // A Yes counts only if the repair neither ended nor was cancelled while the box was open;
        // otherwise no file dialog opens and the answer stays empty.
        if (MessageBox(request.text, request.caption, MB_YESNO) == IDYES && !outcomeWaiting_ &&
            !repair_->IsCancelling()) {
            showing_ = Showing::FileDialog;
            chosen = ChooseCollectionFile();
        }
    }
    showing_ = Showing::Nothing;
    // repair_ is tested again because the box's loop may have run OnClose, which drops it. The
    // serial ties the answer to the request that was shown.
    if (repair_) {
        repair_->Answer(request.serial, chosen);
    }
    if (outcomeWaiting_ && repair_) {
        outcomeWaiting_ = false;
        ShowRepairOutcome();
    }
    return 0;
}

void CMainDlg::CloseRequestWindow() {
    // Each window gets a button it really has: a Yes/No box has no Cancel, so it is closed with
    // No.
    WPARAM command = showing_ == Showing::Question     ? IDNO
                     : showing_ == Showing::FileDialog ? IDCANCEL
                     : showing_ == Showing::Notice     ? IDOK
                                                       : 0;
    if (command == 0) {
        return;
    }
    // The progress dialog is owned by this window too, so without the skip it would get the
    // command as well.
    RequestWindowSearch search{hwnd_, progress_ ? progress_->Handle() : nullptr, command};
    // The box and the dialog are the windows of this thread that this dialog owns, apart from
    // the progress dialog.
    ::EnumThreadWindows(::GetCurrentThreadId(), CloseIfRequestWindow,
                        reinterpret_cast<LPARAM>(&search));
}

LRESULT CMainDlg::OnClose(WORD, WORD id, HWND, BOOL&) {
    // A repair that runs is cancelled first: it removes what it made, and changes nothing.
    EndRepair();
    CloseDialog(id);
    return 0;
}

void CMainDlg::EndRepair() {
    // The progress dialog goes before the worker it was built on. Its window is destroyed first,
    // while the object that handles its messages still exists.
    if (progress_ && progress_->Handle() != nullptr) {
        progress_->DestroyWindow();
    }
    progress_.reset();
    repair_.reset();
    // The destructor also comes here, possibly after the window is gone, and then there are no
    // buttons to enable.
    if (hwnd_ != nullptr) {
        EnableRepairCommands(true);
    }
}

void CMainDlg::EnableRepairCommands(bool enable) {
    ::EnableWindow(GetDlgItem(IDOK), enable);
    ::EnableWindow(GetDlgItem(IDC_BROWSE), enable);
}

LRESULT CMainDlg::OnBrowse(WORD, WORD, HWND, BOOL&) {
    if (repair_) {
        return 0;
    }
    std::wstring chosen = ChooseCollectionFile();
    if (!chosen.empty()) {
        ::SetWindowTextW(GetDlgItem(IDC_PATH), chosen.c_str());
    }
    return 0;
}

std::wstring CMainDlg::ChooseCollectionFile() {
    winkit::FileDialog dialog(true, nullptr, nullptr, OFN_EXPLORER | OFN_HIDEREADONLY,
                              kCollectionFilter, hwnd_);
    return dialog.DoModal(hwnd_) == IDOK ? std::wstring(dialog.FileName()) : std::wstring();
}

void CMainDlg::CloseDialog(int code) {
    // OnClose passes the command's id, so closing with IDCANCEL makes 2 the code that ends the
    // message loop.
    DestroyWindow();
    ::PostQuitMessage(code);
}

std::wstring CMainDlg::ReadPathField() {
    return winkit::Window(GetDlgItem(IDC_PATH)).GetWindowText(259);
}

void CMainDlg::ShowMessageBox(const std::wstring& text, const std::wstring& caption, UINT icon) {
    MessageBox(text, caption, MB_OK | icon);
}
