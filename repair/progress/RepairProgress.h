#pragma once

// The steps of a repair, in the order they come. A healthy collection has no rows to put back.
enum class RepairStep {
    CopyingCollection,
    CheckingCollection,
    Rebuilding,
    PuttingBackRows,
    CheckingResult,
};

// What a repair tells whoever shows its progress. Called on the repair's own thread.
class RepairProgress {
public:
    virtual void StepStarted(RepairStep step) = 0;
    // How much of the whole repair is done, from 0 to 1. It never goes down, and it reaches 1
    // only when the repair is done.
    virtual void Progressed(double fraction) = 0;
    // For a while how much is done cannot be told (a check that reads the whole file, say).
    // The next Progressed ends that.
    virtual void ProgressUnknown() = 0;

protected:
    ~RepairProgress() = default;
};

// For callers that show nothing.
class NoProgress : public RepairProgress {
public:
    void StepStarted(RepairStep) override {}
    void Progressed(double) override {}
    void ProgressUnknown() override {}
};
