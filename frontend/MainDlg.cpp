#include "MainDlg.h"

#include "repair/RepairCollectionFile.h"
#include "winkit/AppModule.h"
#include "winkit/FileDialog.h"

namespace {

// One filter, as the file dialog wants it: description, zero, pattern, and the closing zeros.
const wchar_t kCollectionFilter[] =
    L"Korvanel Collection Files (*.kvx)\0*.kvx\0\0\0";

HICON LoadProgramIcon(int widthMetric, int heightMetric) {
    return static_cast<HICON>(::LoadImageW(winkit::module.ResourceInstance(),
                                           MAKEINTRESOURCEW(IDI_REPAIR), IMAGE_ICON,
                                           ::GetSystemMetrics(widthMetric),
                                           ::GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR));
}

}  // namespace

BOOL CMainDlg::PreTranslateMessage(MSG* message) {
    return ::IsDialogMessageW(hwnd_, message);
}

BOOL CMainDlg::OnIdle() { return FALSE; }

LRESULT CMainDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    CenterWindow();
    SetIcon(LoadProgramIcon(SM_CXICON, SM_CYICON), true);
    SetIcon(LoadProgramIcon(SM_CXSMICON, SM_CYSMICON), false);

    winkit::MessageLoop* loop = winkit::module.GetMessageLoop(::GetCurrentThreadId());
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
    winkit::WaitCursor waitCursor;
    repairCursor_ = &waitCursor;
    LRESULT result = RepairCollectionFile(*this);
    repairCursor_ = nullptr;
    return result;
}

LRESULT CMainDlg::OnClose(WORD, WORD id, HWND, BOOL&) {
    CloseDialog(id);
    return 0;
}

LRESULT CMainDlg::OnBrowse(WORD, WORD, HWND, BOOL&) {
    winkit::FileDialog dialog(true, nullptr, nullptr, OFN_EXPLORER | OFN_HIDEREADONLY,
                              kCollectionFilter, hwnd_);
    if (dialog.DoModal(hwnd_) == IDOK) {
        ::SetWindowTextW(GetDlgItem(IDC_PATH), dialog.FileName());
    }
    return 0;
}

void CMainDlg::CloseDialog(int code) {
    DestroyWindow();
    ::PostQuitMessage(code);
}

std::wstring CMainDlg::ReadPathField() {
    return winkit::Window(GetDlgItem(IDC_PATH)).GetWindowText(259);
}

void CMainDlg::ShowMessageBox(std::wstring text, std::wstring caption) {
    if (repairCursor_ != nullptr) {
        repairCursor_->Restore();
    }
    MessageBox(text, caption, MB_OK);
}
