#pragma once

#include "RepairProgress.h"

// Maps the progress of each step onto one bar for the whole repair: each step owns a stretch
// of it, in proportion to the time it usually takes. What it reports only ever moves forward,
// however a step's own measure behaves, and ends at 1 only through Done.
class ProgressTracker {
public:
    explicit ProgressTracker(RepairProgress& progress) : progress_(progress) {}

    // The bar moves to the step's start; steps whose amount of work is not known show that.
    void Begin(RepairStep step, bool amountKnown);
    // How much of the current step is done, from 0 to 1.
    void Advance(double stepFraction);
    void Done();

private:
    void Report(double fraction, bool always = false);

    RepairProgress& progress_;
    double stepStart_ = 0;
    double stepEnd_ = 0;
    double reported_ = -1;
    bool unknown_ = false;
};
