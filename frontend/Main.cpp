#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "MainDlg.h"
#include "winkit/AppModule.h"
#include "winkit/MessageLoop.h"

namespace {

int Run(LPWSTR, int showCommand) {
    winkit::MessageLoop loop;
    winkit::module.AddMessageLoop(&loop);

    int exitCode = 0;
    {
        CMainDlg dialog;
        if (dialog.Create(nullptr) == nullptr) {
            winkit::module.RemoveMessageLoop();
            return 0;
        }
        dialog.ShowWindow(showCommand);
        exitCode = loop.Run();
        winkit::module.RemoveMessageLoop();
    }
    return exitCode;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
    ::CoInitialize(nullptr);
    // Touches user32 before anything else, as the window kit's start-up always did.
    ::DefWindowProcW(nullptr, 0, 0, 0);

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES;
    ::InitCommonControlsEx(&controls);

    winkit::module.Init(instance);
    int exitCode = Run(commandLine, showCommand);
    winkit::module.Term();
    ::CoUninitialize();
    return exitCode;
}
