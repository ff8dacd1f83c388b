// Reads what a person would see in the running program's window, for the window tests:
//   window_probe path    the path field's text
//   window_probe focus   the id of the control that has the keyboard focus
//   window_probe box     "caption|text" of an open message box of the program, or "none"
//   window_probe exists  "yes" or "no": whether the main dialog is there
// Prints UTF-8 without a line end; exits 1 when the main dialog cannot be found.
#include <windows.h>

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

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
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
        BoxSearch search{0, main, nullptr};
        ::GetWindowThreadProcessId(main, &search.processId);
        ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        Print(search.box ? TextOf(search.box) + L"|" + TextOf(::GetDlgItem(search.box, 0xFFFF))
                         : L"none");
    }
    return 0;
}
