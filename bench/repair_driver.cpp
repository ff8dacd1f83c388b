// Runs one repair without a window: the path comes from the command line, and each message box
// is answered at once and printed, so the repair can be timed and measured from a script. A
// question for another collection's definitions is answered with the model given, or No.
#include <windows.h>

#include <cstdio>
#include <string>

#include "repair/RepairCollectionFile.h"
#include "winkit/WideString.h"

namespace {

class ScriptedOwner : public RepairOwner {
public:
    ScriptedOwner(std::wstring path, std::wstring model)
        : path_(std::move(path)), model_(std::move(model)) {}
    std::wstring ReadPathField() override { return path_; }
    void ShowMessageBox(std::wstring text, std::wstring caption) override {
        std::printf("[%s] %s\n", winkit::ToUtf8(caption).c_str(), winkit::ToUtf8(text).c_str());
    }
    std::wstring ChooseCollectionFile(std::wstring question, std::wstring caption) override {
        std::printf("[%s] %s\n", winkit::ToUtf8(caption).c_str(), winkit::ToUtf8(question).c_str());
        return model_;
    }

private:
    std::wstring path_;
    std::wstring model_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: repair_driver COLLECTION.kvx [MODEL.kvx]\n");
        return 2;
    }
    ScriptedOwner owner(argv[1], argc == 3 ? argv[2] : L"");
    return RepairCollectionFile(owner);
}
