#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "repair/progress/CancelToken.h"
#include "repair/progress/RepairProgress.h"
#include "repair/RepairOwner.h"
#include "repair/RepairReport.h"

// Runs one repair on a thread of its own, so that the window stays alive meanwhile. What the
// repair tells of its progress is kept for the window to read when it repaints; when the repair
// has ended, the window is told by a posted message. When the repair needs the user (a box to
// see, a question to answer), the window is told by another posted message, shows it on its own
// thread and hands the answer back; the repair waits for that, or for a cancel.
class RepairWorker : private RepairProgress, private RepairOwner {
public:
    RepairWorker(HWND notify, UINT doneMessage, UINT requestMessage, std::wstring tempDirectory,
                 std::wstring inputPath);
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

    // What the repair waits for the user to see or answer. requestMessage comes with
    // kRequestWithdrawn as its wParam when a cancel ended the wait: then what shows it closes.
    struct Request {
        enum class Kind { None, Notice, ChooseFile };
        Kind kind = Kind::None;
        std::wstring text;
        std::wstring caption;
        unsigned serial = 0;
    };
    static constexpr WPARAM kRequestWithdrawn = 1;
    Request PendingRequest() const;
    // The answer to a request: the chosen file, or empty. An answer to a request the repair no
    // longer waits for is dropped.
    void Answer(unsigned serial, std::wstring chosenFile);

private:
    void StepStarted(RepairStep step) override;
    void Progressed(double fraction) override;
    void ProgressUnknown() override;
    std::wstring ReadPathField() override { return inputPath_; }
    void ShowMessageBox(std::wstring text, std::wstring caption) override;
    std::wstring ChooseCollectionFile(std::wstring question, std::wstring caption) override;
    std::wstring WaitForAnswer(Request::Kind kind, std::wstring text, std::wstring caption);

    HWND notify_;
    UINT doneMessage_;
    UINT requestMessage_;
    std::wstring tempDirectory_;
    std::wstring inputPath_;
    CancelToken cancel_;
    mutable std::mutex lock_;
    State state_;
    Request request_;
    bool answered_ = false;
    std::wstring answer_;
    std::condition_variable answerArrived_;
    RepairReport report_;
    std::thread thread_;
};
