#include "Run.h"

#include "MainDlg.h"
#include "repair/RepairCollectionFile.h"
#include "repair/shell/RunFolder.h"
#include "winkit/AppModule.h"
#include "winkit/MessageLoop.h"

int Run(LPWSTR, int showCommand) {
    // A repair that was killed, or ran when the machine went down, left its private folder and
    // perhaps an unfinished result behind; nobody else will remove them.
    std::wstring tempDirectory = UsableTempDirectory();
    if (!tempDirectory.empty()) {
        RunFolder::RemoveAbandoned(tempDirectory);
    }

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
