/*
 * Keeps how a run ended: a failure or a report, whichever is set first, blocks the other.
 */
#include "RepairRun.h"

#include "repair/base/FailureCause.h"

void RepairRun::Fail(const Outcome& outcome) {
    if (!failure_ && !report_) {
        failure_ = cancel.IsCancelled() ? Outcome::Fail(Failure::Cancelled) : outcome;
    }
}

void RepairRun::FailWithResult(const Outcome& outcome) {
    Fail(WithItsCause(outcome, result.Vanished()));
}

// Does not look at the cancel, so one that comes after the result is in place cannot hide it.
void RepairRun::Finish(RepairReport report) {
    if (!failure_ && !report_) {
        report_ = std::move(report);
    }
}

RepairReport RepairRun::Report() const {
    if (report_) {
        return *report_;
    }
    // A run that stopped with neither set is reported as cancelled.
    const Outcome outcome = failure_ ? *failure_ : Outcome::Fail(Failure::Cancelled);
    return outcome.failure() == Failure::Cancelled ? CancelledReport()
                                                   : FailureReport(paths.inputPath, outcome);
}
