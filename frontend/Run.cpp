#include "Run.h"

#include "AbandonedRunSweep.h"
#include "MainDlg.h"
#include "repair/RepairCollectionFile.h"
#include "winkit/AppModule.h"
#include "winkit/MessageLoop.h"

int Run(LPWSTR, int showCommand) {
    // A repair that was killed, or ran when the machine went down, left its private folder and
    // perhaps an unfinished result behind; nobody else will remove them.
    AbandonedRunSweep sweep(UsableTempDirectory());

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
