#include "Shell.h"

#include <algorithm>
#include <optional>
#include <regex>

#include "repair/base/TextEncoding.h"
#include "ShellQuery.h"
#include "ShellSession.h"
#include "ToolRunner.h"
#include "repair/base/RepairMessages.h"
#include "winkit/WideString.h"

namespace {

constexpr std::size_t kMaxErrorText = 64 * 1024;
constexpr DWORD kInputPipeSize = 64 * 1024;

// A name SQLite quotes from a damaged file can hold bytes that are no character (a name cut in
// two). Such a name in parentheses goes whole; elsewhere the words stop before it.
std::string WithoutBrokenNames(std::string message) {
    for (std::size_t bad = FirstInvalidUtf8(message); bad < message.size();
         bad = FirstInvalidUtf8(message)) {
        const std::size_t open = message.rfind('(', bad);
        const std::size_t close = message.find(')', bad);
        if (open != std::string::npos && close != std::string::npos &&
            message.find(')', open) == close) {
            const std::size_t from = open > 0 && message[open - 1] == ' ' ? open - 1 : open;
            message.erase(from, close + 1 - from);
            continue;
        }
        const std::size_t space = message.rfind(' ', bad);
        return (space == std::string::npos ? std::string() : message.substr(0, space)) + "...";
    }
    return message;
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
    message = WithoutBrokenNames(message);
    // SQLite's words for a full-text table whose index it cannot read, in a user's words.
    static const std::regex kFullTextIndex(
        "unable to validate the inverted index for FTS[345] table [^.]*\\.(.*): .*");
    message = std::regex_replace(message, kFullTextIndex, kFullTextIndexWords);
    if (message.size() > 300) {
        // Never inside a character: a UTF-8 continuation byte starts none.
        std::size_t cut = 300;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        message = message.substr(0, cut) + "...";
    }
    return winkit::FromUtf8(message);
}

bool SaysNothing(const std::wstring& message) {
    std::wstring text = message;
    while (!text.empty() && (text.back() == L'.' || text.back() == L' ')) {
        text.pop_back();
    }
    std::wstring lower;
    for (wchar_t c : text) {
        lower += (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
    static const std::wregex kNothing(
        L"|\\(null\\)|sql logic error|unknown error|not an error|"
        L"the sqlite tool ended with code [0-9]+|.*:");
    return std::regex_match(lower, kNothing);
}

bool ShellRun::Crashed() const {
    // Exception codes are NTSTATUS errors; the code of a shell the repair ended itself is one
    // too, and is no crash.
    return started && exitCode >= 0xC0000000u && exitCode != kEndedByTheRepairExitCode;
}

std::wstring ShellRun::FirstError() const {
    if (Crashed()) {
        return winkit::FormatWide(kShellCrashedFormat, static_cast<unsigned>(exitCode));
    }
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

Shell::Shell(std::wstring toolPath, std::wstring runFolder, const Job& job)
    : toolPath_(std::move(toolPath)), runFolder_(std::move(runFolder)), job_(job) {}

Shell::~Shell() = default;

Shell::Conversation::Conversation(const Shell& shell) : shell_(shell) { ++shell_.conversations_; }

Shell::Conversation::~Conversation() {
    if (--shell_.conversations_ == 0) {
        shell_.EndSessions();
    }
}

void Shell::EndSessions() const {
    // A database's log is applied to it, and removed, only by the last connection to close, and
    // only where that one may write: the reading shells end first.
    for (auto session = sessions_.begin(); session != sessions_.end();) {
        session = session->second->mayWrite ? std::next(session) : sessions_.erase(session);
    }
    sessions_.clear();
}

ShellRun Shell::Ask(const std::wstring& aloneArguments, const std::wstring& sessionArguments,
                    bool mayWrite, bool tolerantReading, const std::string& sql,
                    std::string& output) const {
    if (conversations_ == 0) {
        return Capture(aloneArguments, sql, output);
    }
    std::unique_ptr<ShellSession>& session = sessions_[sessionArguments];
    if (!session) {
        session = std::make_unique<ShellSession>(*this, sessionArguments, mayWrite);
    }
    const bool endTolerance = session->tolerantReading && !tolerantReading;
    session->tolerantReading = tolerantReading;
    return session->Ask(endTolerance ? kStrictSchemaSql + sql : sql, output);
}

ShellRun Shell::Run(const std::wstring& arguments, const std::string& input,
                    const OutputSink& output) const {
    EndSessions();
    return RunAlone(arguments, input, output);
}

ShellRun Shell::RunAlone(const std::wstring& arguments, const std::string& input,
                         const OutputSink& output) const {
    ShellRun run;
    // The input goes through a pipe, never a file the shell inherits: Wine keeps the handles of
    // a child killed while it was being created open for as long as it runs, and a file among
    // them would keep the run folder from being removed.
    Pipe inputPipe;
    std::optional<PipeFeed> feed;
    if (!input.empty()) {
        if (!inputPipe.Create(kInputPipeSize)) {
            run.startError = ::GetLastError();
            return run;
        }
        feed.emplace(std::move(inputPipe.write), input);
    }
    ErrorText errors;

    ToolRun tool = RunTool(job_, toolPath_, arguments, runFolder_,
                           ToolIo{inputPipe.read.Get(), output, errors.Sink()});
    // The shell has ended: input it did not read must not hold up the feed.
    inputPipe.read.Close();
    feed.reset();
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
