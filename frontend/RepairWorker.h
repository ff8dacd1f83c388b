#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <thread>

#include "repair/progress/CancelToken.h"
#include "repair/progress/RepairProgress.h"
#include "repair/RepairReport.h"

// Runs one repair on a thread of its own, so that the window stays alive meanwhile. What the
// repair tells of its progress is kept for the window to read when it repaints; when the repair
// has ended, the window is told by a posted message.
class RepairWorker : private RepairProgress {
public:
    RepairWorker(HWND notify, UINT doneMessage, std::wstring tempDirectory, std::wstring inputPath);
    // A repair still running is cancelled and waited for.
    ~RepairWorker();
    RepairWorker(const RepairWorker&) = delete;
    RepairWorker& operator=(const RepairWorker&) = delete;

    void Start();
    // Safe to call at any time, more than once.
    void Cancel();
    bool IsCancelling() const { return cancel_.IsCancelled(); }

    struct State {
        RepairStep step = RepairStep::CopyingCollection;
        double fraction = 0;   // of the whole repair, only ever rising
        bool unknown = false;  // how much is done cannot be told just now
    };
    State Current() const;

    // Waits for the repair's end and gives the box that tells its outcome.
    RepairReport Finish();

private:
    void StepStarted(RepairStep step) override;
    void Progressed(double fraction) override;
    void ProgressUnknown() override;

    HWND notify_;
    UINT doneMessage_;
    std::wstring tempDirectory_;
    std::wstring inputPath_;
    CancelToken cancel_;
    mutable std::mutex lock_;
    State state_;
    RepairReport report_;
    std::thread thread_;
};
