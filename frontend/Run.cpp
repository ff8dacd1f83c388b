#include "Run.h"

#include "MainDlg.h"
#include "winkit/AppModule.h"
#include "winkit/MessageLoop.h"

int Run(LPWSTR, int showCommand) {
    winkit::MessageLoop loop;
    winkit::module.AddMessageLoop(&loop);

    int exitCode = 0;
    {
        CMainDlg dialog;
        if (dialog.Create(nullptr) != nullptr) {
            dialog.ShowWindow(showCommand);
            exitCode = loop.Run();
        }
        winkit::module.RemoveMessageLoop();
    }
    return exitCode;
}
