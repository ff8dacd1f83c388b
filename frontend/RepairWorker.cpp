/*
 * Passes data between the repair's thread and the window's thread. The repair writes its state and
 * its requests under lock_, and the window reads copies; the posted messages only say that there
 * is something to fetch. A request puts the repair's thread to sleep on answerArrived_ until
 * Answer or Cancel wakes it. report_ needs no lock, because Finish reads it only after joining the
 * thread that writes it.
 */
#include "RepairWorker.h"

#include "repair/RepairCollection.h"

RepairWorker::RepairWorker(HWND notify, UINT doneMessage, UINT requestMessage,
                           std::wstring tempDirectory, std::wstring inputPath)
    : notify_(notify),
      doneMessage_(doneMessage),
      requestMessage_(requestMessage),
      tempDirectory_(std::move(tempDirectory)),
      inputPath_(std::move(inputPath)) {}

// Cancels before joining, since a repair asleep on a request would otherwise never end and the
// join would hang.
RepairWorker::~RepairWorker() {
    Cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RepairWorker::Start() {
    thread_ = std::thread([this] {
        report_ = RepairCollection(tempDirectory_, inputPath_, *this, *this, cancel_);
        // A window that has gone meanwhile does not need telling.
        ::PostMessageW(notify_, doneMessage_, 0, 0);
    });
}

void RepairWorker::Cancel() {
    cancel_.Cancel();
    // Taken after the flag is set, so that a wait that has not yet seen it cannot miss the wake.
    std::lock_guard<std::mutex> guard(lock_);
    answerArrived_.notify_all();
}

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

RepairWorker::Request RepairWorker::PendingRequest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return request_;
}

void RepairWorker::Answer(unsigned serial, std::wstring chosenFile) {
    std::lock_guard<std::mutex> guard(lock_);
    // The serial tells requests apart: if request 3 was withdrawn and 4 is now waiting, a late
    // answer to 3 must not settle 4.
    if (request_.kind == Request::Kind::None || request_.serial != serial) {
        return;
    }
    answer_ = std::move(chosenFile);
    answered_ = true;
    answerArrived_.notify_all();
}

void RepairWorker::ShowMessageBox(std::wstring text, std::wstring caption) {
    (void)WaitForAnswer(Request::Kind::Notice, std::move(text), std::move(caption));
}

std::wstring RepairWorker::ChooseCollectionFile(std::wstring question, std::wstring caption) {
    return WaitForAnswer(Request::Kind::ChooseFile, std::move(question), std::move(caption));
}

// Returns an empty string for a cancel, a failed post and an empty choice alike; a caller that
// must tell them apart has to look at the cancel token.
std::wstring RepairWorker::WaitForAnswer(Request::Kind kind, std::wstring text,
                                         std::wstring caption) {
    std::unique_lock<std::mutex> lock(lock_);
    if (cancel_.IsCancelled()) {
        return {};
    }
    // The serial is kept when a request is emptied, so the next one always gets a new number.
    const unsigned serial = request_.serial + 1;
    request_ = Request{kind, std::move(text), std::move(caption), serial};
    answered_ = false;
    answer_.clear();
    // Without the message nobody would answer, and the wait below could end only by a cancel.
    if (!::PostMessageW(notify_, requestMessage_, 0, 0)) {
        request_ = Request{Request::Kind::None, {}, {}, serial};
        return {};
    }
    // Waiting releases lock_, so Answer and Current can get in.
    answerArrived_.wait(lock, [this] { return answered_ || cancel_.IsCancelled(); });
    // An answer that arrived before a cancel still counts and is returned.
    const bool withdrawn = !answered_;
    request_ = Request{Request::Kind::None, {}, {}, serial};
    if (withdrawn) {
        ::PostMessageW(notify_, requestMessage_, kRequestWithdrawn, 0);
        return {};
    }
    return std::move(answer_);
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
    // The fraction keeps its last value until Progressed gives a new one.
    state_.unknown = true;
}
