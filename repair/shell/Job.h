#pragma once

#include <windows.h>

#include <atomic>

#include "winkit/Handle.h"

// A job object that ends every process in it when its last handle closes. Only this process
// holds that handle, so the shells of a repair end with the repair, or with this process
// however it ends (a crash, the task manager), and never outlive it.
class Job {
public:
    [[nodiscard]] bool Create();
    bool IsOpen() const { return handle_.IsOpen(); }
    HANDLE Get() const { return handle_.Get(); }

    // Fails once the job was ended: a repair that was stopped starts nothing more.
    [[nodiscard]] bool Assign(HANDLE process) const;
    // Ends every process in the job now; their pipes close, so whoever reads them sees the end.
    // Safe from any thread.
    void Terminate() const;

private:
    winkit::Handle handle_;
    mutable std::atomic<bool> ended_{false};
};
