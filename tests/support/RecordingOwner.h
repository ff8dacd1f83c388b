#pragma once

#include <functional>
#include <string>
#include <vector>

#include "repair/RepairOwner.h"

namespace testing_support {

struct MessageBoxCall {
    std::wstring text;
    std::wstring caption;
};

// Stands in for the main dialog: answers with a fixed path, records every message box and
// every question, and answers a question with the file given (none: No).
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
    std::wstring ChooseCollectionFile(std::wstring question, std::wstring caption) override {
        questions.push_back({std::move(question), std::move(caption)});
        if (whileAsked) {
            whileAsked();
        }
        return chosenFile;
    }

    int pathReads = 0;
    std::vector<MessageBoxCall> boxes;
    std::vector<MessageBoxCall> questions;
    std::wstring chosenFile;
    // Runs while the question is open, before it is answered.
    std::function<void()> whileAsked;

private:
    std::wstring path_;
};

}  // namespace testing_support
