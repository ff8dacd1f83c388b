// Runs one repair without a window: the path comes from the command line, and each message box
// is answered at once and printed, so the repair can be timed and measured from a script.
#include <windows.h>

#include <cstdio>
#include <string>

#include "repair/RepairCollectionFile.h"
#include "winkit/WideString.h"

namespace {

class ScriptedOwner : public RepairOwner {
public:
    explicit ScriptedOwner(std::wstring path) : path_(std::move(path)) {}
    std::wstring ReadPathField() override { return path_; }
    void ShowMessageBox(std::wstring text, std::wstring caption) override {
        std::printf("[%s] %s\n", winkit::ToUtf8(caption).c_str(), winkit::ToUtf8(text).c_str());
    }

private:
    std::wstring path_;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: repair_driver COLLECTION.kvx\n");
        return 2;
    }
    ScriptedOwner owner(argv[1]);
    return RepairCollectionFile(owner);
}
