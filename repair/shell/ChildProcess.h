#pragma once

#include <windows.h>

#include <string>

#include "Job.h"
#include "winkit/Handle.h"

// The three standard handles a child gets. Each must be open; the caller keeps ownership and
// may close its copies once the child has started.
struct ChildStdio {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

// One console child inside a job, started without a console of its own: its three standard
// handles are all it needs, and a console would cost a console host process for every shell
// (under Wine, a start takes a quarter longer with one). It inherits those handles and nothing
// else, whatever other handles of this process are inheritable at that moment.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;

    // Starts program with the command line "\"program\" arguments" in workingDirectory, inside
    // the job before it runs a single instruction. False when anything of that fails; then no
    // process is left running, and StartError tells the system's reason.
    [[nodiscard]] bool Start(const Job& job, const std::wstring& program,
                             const std::wstring& arguments, const std::wstring& workingDirectory,
                             const ChildStdio& stdio);

    bool IsRunning() const { return process_.IsOpen(); }
    DWORD StartError() const { return startError_; }
    HANDLE Process() const { return process_.Get(); }

    // Waits for the child to end and returns its exit code.
    DWORD Wait();
    void Terminate();

private:
    winkit::Handle process_;
    DWORD startError_ = ERROR_SUCCESS;
};
