#include "ProgressTracker.h"

#include <algorithm>

namespace {

// Where each step's stretch of the bar ends, measured on repairs of 100 and 300 MB: the
// rebuild takes nearly all of the time.
double StepEnd(RepairStep step) {
    switch (step) {
        case RepairStep::CopyingCollection:
            return 0.04;
        case RepairStep::CheckingCollection:
            return 0.10;
        case RepairStep::Rebuilding:
            return 0.90;
        case RepairStep::PuttingBackRows:
            return 0.93;
        case RepairStep::CheckingResult:
            return 0.995;
    }
    return 1.0;
}

double StepStart(RepairStep step) {
    return step == RepairStep::CopyingCollection
               ? 0.0
               : StepEnd(static_cast<RepairStep>(static_cast<int>(step) - 1));
}

// Each report costs the window a repaint; finer steps than this show nothing new.
constexpr double kSmallestStep = 0.001;

}  // namespace

void ProgressTracker::Begin(RepairStep step, bool amountKnown) {
    progress_.StepStarted(step);
    stepStart_ = StepStart(step);
    stepEnd_ = StepEnd(step);
    // Leaving a stretch whose amount was not known is always told, even where the bar stays.
    Report(stepStart_, unknown_);
    if (!amountKnown) {
        unknown_ = true;
        progress_.ProgressUnknown();
    }
}

void ProgressTracker::Advance(double stepFraction) {
    stepFraction = std::clamp(stepFraction, 0.0, 1.0);
    Report(stepStart_ + stepFraction * (stepEnd_ - stepStart_));
}

void ProgressTracker::Done() {
    reported_ = 1.0;
    unknown_ = false;
    progress_.Progressed(1.0);
}

void ProgressTracker::Report(double fraction, bool always) {
    fraction = std::min(fraction, stepEnd_);
    if (always || reported_ < 0 || fraction >= reported_ + kSmallestStep) {
        reported_ = std::max(reported_, fraction);
        unknown_ = false;
        progress_.Progressed(reported_);
    }
}
