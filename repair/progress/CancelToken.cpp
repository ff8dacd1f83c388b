/*
 * Cancelling and attaching a job meet under one lock, so whichever comes second ends the job.
 */
#include "CancelToken.h"

void CancelToken::Cancel() {
    // Set before locking, so an attachment that locks after this call finds it.
    cancelled_ = true;
    std::lock_guard<std::mutex> guard(lock_);
    if (job_ != nullptr) {
        job_->Terminate();
    }
}

CancelToken::Attachment::Attachment(CancelToken& token, const Job& job) : token_(token) {
    std::lock_guard<std::mutex> guard(token_.lock_);
    token_.job_ = &job;
    if (token_.cancelled_) {
        job.Terminate();
    }
}

CancelToken::Attachment::~Attachment() {
    // Waits out a Cancel still inside Terminate, so the job outlives that call.
    std::lock_guard<std::mutex> guard(token_.lock_);
    token_.job_ = nullptr;
}
