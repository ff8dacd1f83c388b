// Runs one repair without a window: the path comes from the command line, and each message box
// is answered at once and printed, so the repair can be timed and measured from a script. A
// question for another collection's definitions is answered with the model given, or No.
// With --text, a healthy collection takes the text route even where its pages could serve.
#include <windows.h>

#include <cstdio>
#include <string>

#include "repair/RepairCollection.h"
#include "repair/RepairCollectionFile.h"
#include "repair/RepairRun.h"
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
    const bool textRoute = argc > 1 && std::wstring(argv[1]) == L"--text";
    const int first = textRoute ? 2 : 1;
    if (argc - first != 1 && argc - first != 2) {
        std::fprintf(stderr, "usage: repair_driver [--text] COLLECTION.kvx [MODEL.kvx]\n");
        return 2;
    }
    ScriptedOwner owner(argv[first], argc - first == 2 ? argv[first + 1] : L"");
    if (!textRoute) {
        return RepairCollectionFile(owner);
    }
    NoProgress progress;
    CancelToken neverCancelled;
    RepairRun run(owner, progress, neverCancelled);
    run.pagesAllowed = false;
    RunTheRepair(run, UsableTempDirectory(), argv[first]);
    const RepairReport report = run.Report();
    owner.ShowMessageBox(report.text, report.caption);
    return 0;
}
