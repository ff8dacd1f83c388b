#pragma once

#include <string>
#include <thread>

// Removes what killed or crashed repairs left in the temporary folder (RunFolder's sweep), on a
// thread of its own: thousands of abandoned folders must not keep the window from showing. A
// repair started meanwhile is safe, since the sweep never takes a folder that a repair holds.
// Ending waits for the sweep to finish.
class AbandonedRunSweep {
public:
    explicit AbandonedRunSweep(const std::wstring& tempDirectory);
    ~AbandonedRunSweep();
    AbandonedRunSweep(const AbandonedRunSweep&) = delete;
    AbandonedRunSweep& operator=(const AbandonedRunSweep&) = delete;

private:
    std::thread thread_;
};
