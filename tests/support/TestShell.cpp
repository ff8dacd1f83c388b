#include "TestShell.h"

#include <stdexcept>

namespace testing_support {

namespace {

ToolImage WrittenTool(const TempFolder& folder) {
    ToolImage tool;
    if (!tool.Write(folder / L"sqlite3.exe")) {
        throw std::runtime_error("the shell could not be written for the test");
    }
    return tool;
}

}  // namespace

TestShell::TestShell()
    : tool_(WrittenTool(folder_)),
      shell_(tool_.Path(), folder_.Path().wstring(), job_) {
    if (!job_.Create()) {
        throw std::runtime_error("no job for the test's shell");
    }
}

}  // namespace testing_support
