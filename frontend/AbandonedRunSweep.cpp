/*
 * Starts RunFolder's sweep on its own thread, which the destructor joins; an empty path starts no
 * thread.
 */
#include "AbandonedRunSweep.h"

#include "repair/shell/RunFolder.h"

AbandonedRunSweep::AbandonedRunSweep(const std::wstring& tempDirectory) {
    if (!tempDirectory.empty()) {
        thread_ = std::thread([tempDirectory] { RunFolder::RemoveAbandoned(tempDirectory); });
    }
}

AbandonedRunSweep::~AbandonedRunSweep() {
    if (thread_.joinable()) {
        thread_.join();
    }
}
