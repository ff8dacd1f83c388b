#include "Shell.h"

#include <algorithm>
#include <atomic>
#include <regex>

#include "ToolRunner.h"
#include "repair/RepairMessages.h"
#include "winkit/File.h"
#include "winkit/WideString.h"

namespace {

constexpr std::size_t kMaxErrorText = 64 * 1024;

// A file in the run folder holding the shell's input; it deletes itself once this process and
// the shell have both closed it.
winkit::Handle WriteInputFile(const std::wstring& runFolder, const std::string& input) {
    static std::atomic<unsigned> counter{0};
    std::wstring path = runFolder + L"\\input-" + std::to_wstring(counter++) + L".sql";
    winkit::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
    if (!file.IsOpen()) {
        return {};
    }
    if (!winkit::WriteAll(file.Get(), input.data(), input.size())) {
        return {};
    }
    // The shell inherits this very handle, and with it the position: back to the start.
    if (::SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return {};
    }
    return file;
}

}  // namespace

std::wstring ShellMessage(const std::string& line) {
    static const std::regex kPlace(
        "^((Parse error|Runtime error|Error) near line [0-9]+: |Error: |argv\\[[0-9]+\\]: |"
        "line [0-9]+: |[^ :]+:[0-9]+: |sql error: |in prepare, |stepping, )+");
    static const std::regex kErrorNumber(" \\([0-9]+\\)$");
    std::string message = line;
    while (!message.empty() && (message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    message = std::regex_replace(message, kPlace, "", std::regex_constants::format_first_only);
    message = std::regex_replace(message, kErrorNumber, "");
    if (message.size() > 300) {
        message = message.substr(0, 300) + "...";
    }
    return winkit::FromUtf8(message);
}

std::wstring ShellRun::FirstError() const {
    std::wstring message = ShellMessage(errors.substr(0, errors.find('\n')));
    if (!message.empty()) {
        return message;
    }
    return started ? L"the SQLite tool ended with code " + std::to_wstring(exitCode)
                   : NotStartedDetail(startError);
}

std::wstring NotStartedDetail(DWORD error) {
    std::wstring detail = kNoJobDetail;
    if (error != ERROR_SUCCESS) {
        detail += L" (system error " + std::to_wstring(error) + L")";
    }
    return detail;
}

OutputSink ErrorText::Sink() {
    return [this](const char* bytes, std::size_t size) {
        if (text_.size() < kMaxErrorText) {
            text_.append(bytes, std::min(size, kMaxErrorText - text_.size()));
        }
    };
}

ShellRun Shell::Run(const std::wstring& arguments, const std::string& input,
                    const OutputSink& output) const {
    ShellRun run;
    winkit::Handle inputFile;
    if (!input.empty()) {
        inputFile = WriteInputFile(runFolder_, input);
        if (!inputFile.IsOpen()) {
            run.errors = "the shell's input could not be written to the run folder";
            return run;
        }
    }
    ErrorText errors;
    ToolRun tool = RunTool(job_, toolPath_, arguments, runFolder_,
                           ToolIo{inputFile.Get(), output, errors.Sink()});
    run.started = tool.started;
    run.exitCode = tool.exitCode;
    run.startError = tool.startError;
    run.errors = errors.Take();
    return run;
}

ShellRun Shell::Capture(const std::wstring& arguments, const std::string& input,
                        std::string& output) const {
    output.clear();
    return Run(arguments, input, [&output](const char* bytes, std::size_t size) {
        output.append(bytes, size);
    });
}
