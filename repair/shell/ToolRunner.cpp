#include "ToolRunner.h"

#include <windows.h>

#include <vector>

#include "winkit/Handle.h"

namespace {

constexpr DWORD kReadChunkSize = 8192;

}  // namespace

void RunAndStream(std::wstring toolPath, std::wstring arguments, const OutputSink& sink) {
    // CreateProcessW may write into the command line, so it lives in a buffer of its own.
    std::wstring commandText = L"\"" + toolPath + L"\" " + arguments;
    std::vector<wchar_t> commandLine(commandText.begin(), commandText.end());
    commandLine.push_back(L'\0');

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.lpSecurityDescriptor = nullptr;
    inheritable.bInheritHandle = TRUE;

    winkit::Handle readEnd;
    winkit::Handle writeEnd;
    if (!::CreatePipe(readEnd.Receive(), writeEnd.Receive(), &inheritable, 0)) {
        // Without a pipe the child's output could not be captured: do not start it.
        return;
    }

    // Standard input reads from the null device: a missing handle is not enough under every
    // Windows layer to keep a child that reads its input from waiting for ever.
    winkit::Handle nullInput(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullInput.IsOpen() ? nullInput.Get() : nullptr;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();

    PROCESS_INFORMATION process{};
    ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                     &process);
    winkit::Handle childProcess(process.hProcess);
    winkit::Handle childThread(process.hThread);

    // Only the child may hold a write end now, or the read below would never see the pipe's end.
    writeEnd.Close();

    std::vector<char> buffer(kReadChunkSize);
    for (;;) {
        DWORD bytesRead = 0;
        BOOL ok = ::ReadFile(readEnd.Get(), buffer.data(), kReadChunkSize, &bytesRead, nullptr);
        if (bytesRead > 0) {
            sink(buffer.data(), bytesRead);
        }
        if (!ok) {
            break;
        }
    }
}

std::string RunAndCapture(std::wstring toolPath, std::wstring arguments) {
    std::string captured;
    RunAndStream(std::move(toolPath), std::move(arguments),
                 [&captured](const char* bytes, std::size_t size) { captured.append(bytes, size); });
    return captured;
}
