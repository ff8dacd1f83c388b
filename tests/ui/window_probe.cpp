// Reads what a person would see in the running program's window, for the window tests:
//   window_probe path    the path field's text
//   window_probe focus   the id of the control that has the keyboard focus
//   window_probe box     "caption|text" of an open message box of the program, or "none"
//   window_probe exists  "yes" or "no": whether the main dialog is there
//   window_probe progress  "file|step|position|elapsed" of the visible progress dialog, or "none"
//   window_probe watch N   twice a second for up to N seconds, until a message box shows: one
//                          line "answered|progress" per sample, where answered is "yes" when the
//                          main dialog answered WM_NULL within 500 ms
//   window_probe post-repair  sends the main dialog a Repair command, as a second click would
// Prints UTF-8 without a line end; exits 1 when the main dialog cannot be found.
#include <windows.h>

#include <commctrl.h>

#include <cstdlib>
#include <string>

namespace {

const wchar_t kTitle[] = L"Korvanel Collection File Repair";

void Print(const std::wstring& text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(),
                          size, nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
                &written, nullptr);
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[4096] = {};
    ::SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer),
                          SMTO_ABORTIFHUNG, 2000, nullptr);
    return buffer;
}

struct BoxSearch {
    DWORD processId;
    HWND main;
    HWND box;
};

BOOL CALLBACK CheckForBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    if (processId == search->processId && window != search->main &&
        std::wstring(className) == L"#32770" && ::IsWindowVisible(window) &&
        ::GetDlgItem(window, 0xFFFF) != nullptr) {
        search->box = window;
        return FALSE;
    }
    return TRUE;
}

const wchar_t kProgressTitle[] = L"Repairing the Collection File";
constexpr int kBrowseId = 1001;

HWND FindBox(HWND main) {
    BoxSearch search{0, main, nullptr};
    ::GetWindowThreadProcessId(main, &search.processId);
    ::EnumWindows(CheckForBox, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

std::wstring ProgressText() {
    HWND progress = ::FindWindowW(L"#32770", kProgressTitle);
    if (progress == nullptr || !::IsWindowVisible(progress)) {
        return L"none";
    }
    DWORD_PTR position = 0;
    ::SendMessageTimeoutW(::GetDlgItem(progress, 1102), PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000,
                          &position);
    return TextOf(::GetDlgItem(progress, 1100)) + L"|" + TextOf(::GetDlgItem(progress, 1101)) +
           L"|" + std::to_wstring(position) + L"|" + TextOf(::GetDlgItem(progress, 1103));
}

bool Answers(HWND window) {
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 500, &result) != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    HWND main = ::FindWindowW(L"#32770", kTitle);
    if (command == L"exists") {
        Print(main ? L"yes" : L"no");
        return 0;
    }
    if (main == nullptr) {
        return 1;
    }
    if (command == L"path") {
        Print(TextOf(::GetDlgItem(main, 1000)));
    } else if (command == L"focus") {
        GUITHREADINFO info{};
        info.cbSize = sizeof(info);
        ::GetGUIThreadInfo(::GetWindowThreadProcessId(main, nullptr), &info);
        Print(info.hwndFocus ? std::to_wstring(::GetDlgCtrlID(info.hwndFocus)) : L"none");
    } else if (command == L"box") {
        HWND box = FindBox(main);
        Print(box ? TextOf(box) + L"|" + TextOf(::GetDlgItem(box, 0xFFFF)) : L"none");
    } else if (command == L"progress") {
        Print(ProgressText());
    } else if (command == L"watch") {
        DWORD seconds = argc > 2 ? std::wcstoul(argv[2], nullptr, 10) : 60;
        DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < seconds * 1000 && FindBox(main) == nullptr) {
            DWORD sample = ::GetTickCount();
            Print((Answers(main) ? L"yes|" : L"no|") + ProgressText() + L"\n");
            DWORD spent = ::GetTickCount() - sample;
            ::Sleep(spent < 500 ? 500 - spent : 0);
        }
    } else if (command == L"cancel-point") {
        // Where a mouse click hits the progress dialog's Cancel button, in screen pixels.
        HWND progress = ::FindWindowW(L"#32770", kProgressTitle);
        RECT rect{};
        if (progress == nullptr || !::IsWindowVisible(progress) ||
            !::GetWindowRect(::GetDlgItem(progress, IDCANCEL), &rect)) {
            Print(L"none");
        } else {
            Print(std::to_wstring((rect.left + rect.right) / 2) + L" " +
                  std::to_wstring((rect.top + rect.bottom) / 2));
        }
    } else if (command == L"post-repair") {
        ::PostMessageW(main, WM_COMMAND, IDOK, 0);
    } else if (command == L"enabled") {
        auto enabled = [main](int id) { return ::IsWindowEnabled(::GetDlgItem(main, id)) != FALSE; };
        Print(std::wstring(enabled(IDOK) ? L"yes" : L"no") + L"|" +
              (enabled(kBrowseId) ? L"yes" : L"no"));
    } else if (command == L"time-to-progress") {
        // Starts a repair and tells after how many milliseconds its progress dialog shows.
        DWORD start = ::GetTickCount();
        ::PostMessageW(main, WM_COMMAND, IDOK, 0);
        // The dialog may exist, hidden, before it is shown.
        for (;;) {
            HWND progress = ::FindWindowW(L"#32770", kProgressTitle);
            if (progress != nullptr && ::IsWindowVisible(progress)) {
                break;
            }
            if (::GetTickCount() - start > 30000) {
                Print(L"none");
                return 0;
            }
            ::Sleep(5);
        }
        Print(std::to_wstring(::GetTickCount() - start));
    }
    return 0;
}
