#pragma once

#include <string>
#include <vector>

#include "repair/RepairOwner.h"

namespace testing_support {

struct MessageBoxCall {
    std::wstring text;
    std::wstring caption;
};

// Stands in for the main dialog: answers with a fixed path and records every message box.
class RecordingOwner : public RepairOwner {
public:
    explicit RecordingOwner(std::wstring path) : path_(std::move(path)) {}

    std::wstring ReadPathField() override {
        ++pathReads;
        return path_;
    }
    void ShowMessageBox(std::wstring text, std::wstring caption) override {
        boxes.push_back({std::move(text), std::move(caption)});
    }

    int pathReads = 0;
    std::vector<MessageBoxCall> boxes;

private:
    std::wstring path_;
};

}  // namespace testing_support
