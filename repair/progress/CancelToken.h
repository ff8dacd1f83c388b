#pragma once

#include <atomic>
#include <mutex>

#include "repair/shell/Job.h"

// Lets another thread stop a repair. The repair looks at the flag between its steps and reads;
// its job is ended at once, so no shell goes on working, or waits, meanwhile.
class CancelToken {
public:
    // Safe from any thread, at any time, more than once.
    void Cancel();
    bool IsCancelled() const { return cancelled_; }

    // The job Cancel ends, for as long as the attachment lives. A job attached after Cancel is
    // ended at once.
    class Attachment {
    public:
        Attachment(CancelToken& token, const Job& job);
        ~Attachment();
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;

    private:
        CancelToken& token_;
    };

private:
    std::atomic<bool> cancelled_{false};
    std::mutex lock_;
    const Job* job_ = nullptr;
};
