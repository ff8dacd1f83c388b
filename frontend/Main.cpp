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
    // The bar classes as the main dialog always had them, and the progress bar of a repair.
    controls.dwICC = ICC_BAR_CLASSES | ICC_PROGRESS_CLASS;
    ::InitCommonControlsEx(&controls);

    winkit::module.Init(instance);
    int exitCode = Run(commandLine, showCommand);
    winkit::module.Term();
    ::CoUninitialize();
    return exitCode;
}
