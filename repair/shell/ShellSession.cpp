#include "ShellSession.h"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Nonce.h"
#include "Pipe.h"
#include "winkit/File.h"
#include "winkit/WideString.h"

namespace {

constexpr std::size_t kReadChunkSize = 64 * 1024;
constexpr std::size_t kMaxErrorText = 64 * 1024;
constexpr DWORD kInputPipeSize = 64 * 1024;

// Where the mark stands alone on a line of the text, looking from `from` on, or npos; lineEnd
// receives the end of that line, its line break included.
std::size_t FindMarkLine(const std::string& text, const std::string& mark, std::size_t from,
                         std::size_t& lineEnd) {
    for (std::size_t at = text.find(mark, from); at != std::string::npos;
         at = text.find(mark, at + 1)) {
        if (at > 0 && text[at - 1] != '\n') {
            continue;
        }
        std::size_t end = at + mark.size();
        if (end < text.size() && text[end] == '\r') {
            ++end;
        }
        if (end < text.size() && text[end] == '\n') {
            lineEnd = end + 1;
            return at;
        }
    }
    return std::string::npos;
}

}  // namespace

// The shell while it runs: its three pipes, what it said on standard error since the last
// answer, and output read past the last mark.
class ShellSession::Running {
public:
    explicit Running(std::string mark) : mark_(std::move(mark)) {}

    ~Running() {
        // Without input the shell ends; what it still prints is nobody's answer.
        input_.Close();
        if (output_.IsOpen()) {
            ReadToEnd(output_.Get(), kReadChunkSize, nullptr);
        }
        if (child_.IsRunning()) {
            (void)child_.Wait();
        }
        errorDrain_.reset();
    }

    // False, with the system's reason in startError, when the shell could not be started.
    bool Start(const Shell& shell, const std::wstring& arguments, DWORD& startError) {
        Pipe input;
        Pipe output;
        Pipe errors;
        if (!input.Create(kInputPipeSize) || !output.Create() || !errors.Create()) {
            startError = ::GetLastError();
            return false;
        }
        const bool started =
            child_.Start(shell.job(), shell.ToolPath(), arguments, shell.RunFolderPath(),
                         ChildStdio{input.read.Get(), output.write.Get(), errors.write.Get()});
        // Only the shell may hold these ends now: its end of input must close when it ends, so
        // that a write to it fails instead of waiting, and its outputs must show their end.
        input.read.Close();
        output.write.Close();
        errors.write.Close();
        if (!started) {
            startError = child_.StartError();
            return false;
        }
        input_ = std::move(input.write);
        output_ = std::move(output.read);
        errorDrain_.emplace(std::move(errors.read), [this](const char* bytes, std::size_t size) {
            std::lock_guard<std::mutex> guard(errorLock_);
            if (errors_.size() < kMaxErrorText) {
                errors_.append(bytes, std::min(size, kMaxErrorText - errors_.size()));
            }
        });
        return true;
    }

    // True when the shell answered and waits for the next question; false when it ended, and
    // then run tells how.
    bool Ask(const std::string& sql, std::string& answer, ShellRun& run) {
        // A lone ";" ends any statement the question left open, so that the mark's line is read
        // as a command and not as more of the question.
        const std::string text = sql + "\n;\n.print " + mark_ + "\n";
        // Written on a thread of its own: a long question and a long answer would otherwise wait
        // for each other. The write fails once the shell has ended.
        std::thread writer([this, &text] {
            (void)winkit::WriteAll(input_.Get(), text.data(), text.size());
        });
        const bool answered = ReadAnswer(answer);
        writer.join();
        run.started = true;
        if (!answered) {
            run.exitCode = child_.Wait();
            errorDrain_.reset();
        }
        std::lock_guard<std::mutex> guard(errorLock_);
        run.errors = std::move(errors_);
        errors_.clear();
        return answered;
    }

private:
    bool ReadAnswer(std::string& answer) {
        std::vector<char> buffer(kReadChunkSize);
        // A long answer comes in many pieces: each is looked through once, with room for a mark
        // that the piece before cut in two.
        std::size_t searched = 0;
        for (;;) {
            std::size_t lineEnd = 0;
            const std::size_t mark = FindMarkLine(pending_, mark_, searched, lineEnd);
            if (mark != std::string::npos) {
                answer = pending_.substr(0, mark);
                pending_.erase(0, lineEnd);
                return true;
            }
            const std::size_t overlap = mark_.size() + 2;
            searched = pending_.size() > overlap ? pending_.size() - overlap : 0;
            DWORD bytesRead = 0;
            const BOOL ok = ::ReadFile(output_.Get(), buffer.data(),
                                       static_cast<DWORD>(buffer.size()), &bytesRead, nullptr);
            pending_.append(buffer.data(), bytesRead);
            if (!ok) {
                answer = std::move(pending_);
                pending_.clear();
                output_.Close();
                return false;
            }
        }
    }

    std::string mark_;
    ChildProcess child_;
    winkit::Handle input_;
    winkit::Handle output_;
    std::mutex errorLock_;
    std::string errors_;
    std::optional<PipeDrain> errorDrain_;
    std::string pending_;
};

ShellSession::ShellSession(const Shell& shell, std::wstring arguments, bool mayWrite)
    : mayWrite(mayWrite), shell_(shell), arguments_(std::move(arguments)) {}

ShellSession::~ShellSession() = default;

ShellRun ShellSession::Ask(const std::string& sql, std::string& answer) {
    answer.clear();
    ShellRun run;
    if (!running_) {
        const std::wstring nonce = MakeNonce();
        if (nonce.empty()) {
            // Without a mark nobody can forge, each question gets a shell of its own.
            return shell_.RunAlone(arguments_, sql, [&answer](const char* bytes, std::size_t size) {
                answer.append(bytes, size);
            });
        }
        auto started = std::make_unique<Running>("kvx answer " + winkit::ToUtf8(nonce));
        if (!started->Start(shell_, arguments_, run.startError)) {
            return run;
        }
        // A shell that ends here (a file it cannot open) gives its reason as this answer's.
        std::string dropped;
        if (!started->Ask("", dropped, run)) {
            return run;
        }
        running_ = std::move(started);
    }
    if (!running_->Ask(sql, answer, run)) {
        running_.reset();
    }
    return run;
}
