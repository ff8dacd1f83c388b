#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "Run.h"
#include "winkit/AppModule.h"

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
