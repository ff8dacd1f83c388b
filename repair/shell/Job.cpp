#include "Job.h"

#include <utility>

bool Job::Create() {
    winkit::Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.IsOpen()) {
        return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A shell that faults must end, not wait behind an error report's dialog nobody sees.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits))) {
        return false;
    }
    handle_ = std::move(job);
    return true;
}

bool Job::Assign(HANDLE process) const {
    return handle_.IsOpen() && ::AssignProcessToJobObject(handle_.Get(), process) != FALSE;
}

void Job::Terminate() const {
    std::lock_guard<std::mutex> guard(startLock_);
    ended_ = true;
    if (handle_.IsOpen()) {
        // A job that cannot be ended still ends with its handle; nothing better to do here.
        ::TerminateJobObject(handle_.Get(), kEndedByTheRepairExitCode);
    }
}
