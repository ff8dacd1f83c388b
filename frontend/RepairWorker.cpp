#include "RepairWorker.h"

#include "repair/RepairCollection.h"

RepairWorker::RepairWorker(HWND notify, UINT doneMessage, std::wstring tempDirectory,
                           std::wstring inputPath)
    : notify_(notify),
      doneMessage_(doneMessage),
      tempDirectory_(std::move(tempDirectory)),
      inputPath_(std::move(inputPath)) {}

RepairWorker::~RepairWorker() {
    Cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RepairWorker::Start() {
    thread_ = std::thread([this] {
        report_ = RepairCollection(tempDirectory_, inputPath_, *this, cancel_);
        // A window that has gone meanwhile does not need telling.
        ::PostMessageW(notify_, doneMessage_, 0, 0);
    });
}

void RepairWorker::Cancel() { cancel_.Cancel(); }

RepairWorker::State RepairWorker::Current() const {
    std::lock_guard<std::mutex> guard(lock_);
    return state_;
}

RepairReport RepairWorker::Finish() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return report_;
}

void RepairWorker::StepStarted(RepairStep step) {
    std::lock_guard<std::mutex> guard(lock_);
    state_.step = step;
}

void RepairWorker::Progressed(double fraction) {
    std::lock_guard<std::mutex> guard(lock_);
    state_.fraction = fraction;
    state_.unknown = false;
}

void RepairWorker::ProgressUnknown() {
    std::lock_guard<std::mutex> guard(lock_);
    state_.unknown = true;
}
