#include "ChildProcess.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// Standard handles must be inheritable to be passed on, but an inheritable handle reaches every
// child started meanwhile on layers that ignore the explicit handle list. So they are
// inheritable only for the length of one start, and starts do not overlap.
std::mutex startLock;

class InheritableForStart {
public:
    explicit InheritableForStart(const std::vector<HANDLE>& handles) : handles_(handles) {
        for (HANDLE handle : handles_) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    ~InheritableForStart() {
        for (HANDLE handle : handles_) {
            ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        }
    }
    InheritableForStart(const InheritableForStart&) = delete;
    InheritableForStart& operator=(const InheritableForStart&) = delete;

private:
    std::vector<HANDLE> handles_;
};

// The child's attributes: the only handles it inherits, and, where the system offers it, the job
// it is created in. A child that joined its job only after its creation would stay behind,
// suspended for ever, if this process were killed in between. Windows before 10 has no job
// attribute; there the child is created suspended and joins right after (see Start).
class StartAttributes {
public:
    StartAttributes(std::vector<HANDLE> handles, HANDLE job)
        : handles_(std::move(handles)), job_(job) {
        inJobFromCreation_ = Build(2);
        if (!inJobFromCreation_) {
            Release();
            valid_ = Build(1);
        } else {
            valid_ = true;
        }
    }
    ~StartAttributes() { Release(); }
    StartAttributes(const StartAttributes&) = delete;
    StartAttributes& operator=(const StartAttributes&) = delete;

    bool IsValid() const { return valid_; }
    bool InJobFromCreation() const { return inJobFromCreation_; }
    LPPROC_THREAD_ATTRIBUTE_LIST List() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    bool Build(DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.assign(size, 0);
        if (!::InitializeProcThreadAttributeList(List(), count, 0, &size)) {
            return false;
        }
        initialized_ = true;
        if (!::UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE),
                                         nullptr, nullptr)) {
            return false;
        }
        return count < 2 || ::UpdateProcThreadAttribute(List(), 0, kJobListAttribute, &job_,
                                                        sizeof(job_), nullptr, nullptr);
    }
    void Release() {
        if (initialized_) {
            ::DeleteProcThreadAttributeList(List());
            initialized_ = false;
        }
    }

    // PROC_THREAD_ATTRIBUTE_JOB_LIST, which not every SDK's headers name.
    static constexpr DWORD_PTR kJobListAttribute = 0x0002000D;

    std::vector<HANDLE> handles_;  // the attributes point into these until they are deleted
    HANDLE job_;
    std::vector<char> storage_;
    bool initialized_ = false;
    bool inJobFromCreation_ = false;
    bool valid_ = false;
};

// Refusals that pass: a virus scanner still reading an executable just written holds it for a
// moment, and the system can be short of resources for a moment. Wine reports a child that
// ended during its own start-up, before it ran any of its code, as an internal error; about
// one start in a few thousand does so under load, and the next start succeeds.
bool IsTransient(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION || error == ERROR_NOT_ENOUGH_MEMORY ||
           error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_COMMITMENT_LIMIT ||
           error == ERROR_INTERNAL_ERROR;
}

constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryMs = 100;
constexpr DWORD kEndWaitMs = 5000;

// The three standard handles, each named once (standard output and error are often the same);
// empty where one is missing.
std::vector<HANDLE> InheritedHandles(const ChildStdio& stdio) {
    std::vector<HANDLE> inherited = {stdio.input, stdio.output, stdio.error};
    for (HANDLE handle : inherited) {
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
            return {};
        }
    }
    std::sort(inherited.begin(), inherited.end());
    inherited.erase(std::unique(inherited.begin(), inherited.end()), inherited.end());
    return inherited;
}

// Creates the process suspended, trying again a few times where the system is short of
// something for a moment. error receives why it could not be created.
bool CreateSuspended(const std::wstring& program, std::vector<wchar_t>& commandLine,
                     const std::wstring& workingDirectory, STARTUPINFOEXW& startup,
                     DWORD breakaway, PROCESS_INFORMATION& process, DWORD& error) {
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT |
                                 breakaway,
                             nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                             &startup.StartupInfo, &process)) {
            return true;
        }
        error = ::GetLastError();
        if (attempt == kStartAttempts || !IsTransient(error)) {
            return false;
        }
        ::Sleep(kStartRetryMs * attempt);
    }
}

}  // namespace

bool ChildProcess::Start(const Job& job, const std::wstring& program,
                         const std::wstring& arguments, const std::wstring& workingDirectory,
                         const ChildStdio& stdio) {
    process_.Close();
    startError_ = ERROR_INVALID_HANDLE;
    const std::vector<HANDLE> inherited = InheritedHandles(stdio);
    if (inherited.empty()) {
        return false;
    }

    // CreateProcessW may write into the command line, so it lives in a buffer of its own.
    std::wstring commandText = L"\"" + program + L"\" " + arguments;
    std::vector<wchar_t> commandLine(commandText.begin(), commandText.end());
    commandLine.push_back(L'\0');

    std::lock_guard<std::mutex> guard(startLock);
    Job::StartGuard jobStart(job);
    if (!jobStart.MayStart()) {
        startError_ = ERROR_CANCELLED;
        return false;
    }
    InheritableForStart inheritable(inherited);
    StartAttributes attributes(inherited, job.Get());
    if (!attributes.IsValid()) {
        startError_ = ::GetLastError();
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = stdio.input;
    startup.StartupInfo.hStdOutput = stdio.output;
    startup.StartupInfo.hStdError = stdio.error;
    startup.lpAttributeList = attributes.List();

    // Suspended, so that it runs nothing before it is surely in the job. Where this process is
    // itself in a job that does not allow jobs inside it (before Windows 8), the child has to
    // leave that job to join ours.
    for (DWORD breakaway : {DWORD{0}, DWORD{CREATE_BREAKAWAY_FROM_JOB}}) {
        PROCESS_INFORMATION process{};
        if (!CreateSuspended(program, commandLine, workingDirectory, startup, breakaway, process,
                             startError_)) {
            return false;
        }
        winkit::Handle childProcess(process.hProcess);
        winkit::Handle childThread(process.hThread);
        if (!attributes.InJobFromCreation() && !job.Assign(childProcess.Get())) {
            startError_ = ::GetLastError();
            // A child that cannot be ended stays suspended: it never runs an instruction. The
            // wait is bounded so that a system slow to end it never holds up a cancel.
            ::TerminateProcess(childProcess.Get(), 1);
            ::WaitForSingleObject(childProcess.Get(), kEndWaitMs);
            continue;
        }
        if (::ResumeThread(childThread.Get()) == static_cast<DWORD>(-1)) {
            startError_ = ::GetLastError();
            // Still suspended, and in the job, which ends it at the latest.
            ::TerminateProcess(childProcess.Get(), 1);
            return false;
        }
        process_ = std::move(childProcess);
        jobStart.Started();
        startError_ = ERROR_SUCCESS;
        return true;
    }
    return false;
}

DWORD ChildProcess::Wait() {
    DWORD exitCode = static_cast<DWORD>(-1);
    if (process_.IsOpen() && ::WaitForSingleObject(process_.Get(), INFINITE) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process_.Get(), &exitCode);
    }
    return exitCode;
}

void ChildProcess::Terminate() {
    if (process_.IsOpen()) {
        // Fails only when the child has ended already, which is what was wanted.
        ::TerminateProcess(process_.Get(), 1);
    }
}
