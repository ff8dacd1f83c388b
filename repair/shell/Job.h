#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>

#include "winkit/Handle.h"

// The exit code of a shell that the repair ended, which no shell of its own ever returns.
inline constexpr UINT kEndedByTheRepairExitCode = 0xC000013A;

// A job object that ends every process in it when its last handle closes. Only this process
// holds that handle, so the shells of a repair end with the repair, or with this process
// however it ends (a crash, the task manager), and never outlive it.
class Job {
public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    [[nodiscard]] bool Create();
    bool IsOpen() const { return handle_.IsOpen(); }
    HANDLE Get() const { return handle_.Get(); }

    // Held for the whole of creating a process in the job. Ending the job waits for it, so the
    // two never overlap, and a job that was ended creates nothing more.
    class StartGuard {
    public:
        explicit StartGuard(const Job& job) : job_(job), lock_(job.startLock_) {}
        // False once the job was ended: a repair that was stopped starts nothing more.
        bool MayStart() const { return job_.handle_.IsOpen() && !job_.ended_; }
        // A process now runs in the job.
        void Started() const { ++job_.starts_; }

    private:
        const Job& job_;
        std::lock_guard<std::mutex> lock_;
    };

    // For a process created outside the job, under a StartGuard.
    [[nodiscard]] bool Assign(HANDLE process) const;
    // Ends every process in the job now; their pipes close, so whoever reads them sees the end.
    // Safe from any thread; waits while a process is being created in the job.
    void Terminate() const;

    // How many processes were started in the job: under some Windows layers a start costs more
    // than a small repair's own work.
    unsigned Starts() const { return starts_; }

private:
    winkit::Handle handle_;
    mutable std::mutex startLock_;
    mutable bool ended_ = false;  // guarded by startLock_
    mutable std::atomic<unsigned> starts_{0};
};
