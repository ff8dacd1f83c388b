#include "ToolRunner.h"

#include <optional>

#include "ChildProcess.h"

namespace {

constexpr std::size_t kReadChunkSize = 8192;

}  // namespace

ToolRun RunTool(const Job& job, const std::wstring& toolPath, const std::wstring& arguments,
                const std::wstring& workingDirectory, const ToolIo& io) {
    ToolRun run;
    const bool separateErrors = static_cast<bool>(io.errors);
    Pipe output;
    Pipe errors;
    if (!output.Create() || (separateErrors && !errors.Create())) {
        run.startError = ::GetLastError();
        return run;
    }
    // A child that reads its input must find its end rather than wait for ever; a missing
    // handle is not enough for that under every Windows layer.
    winkit::Handle nullInput;
    HANDLE input = io.input;
    if (input == nullptr) {
        nullInput = winkit::Handle(::CreateFileW(L"NUL", GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        input = nullInput.Get();
    }

    ChildProcess child;
    ChildStdio stdio{input, output.write.Get(),
                     separateErrors ? errors.write.Get() : output.write.Get()};
    bool started = child.Start(job, toolPath, arguments, workingDirectory, stdio);
    // Only the child may hold the write ends now, or the reads below never see their end.
    output.write.Close();
    errors.write.Close();
    if (!started) {
        run.startError = child.StartError();
        return run;
    }
    std::optional<PipeDrain> errorDrain;
    if (separateErrors) {
        errorDrain.emplace(std::move(errors.read), io.errors);
    }
    ReadToEnd(output.read.Get(), kReadChunkSize, io.output);
    if (errorDrain) {
        errorDrain->Wait();
    }
    run.started = true;
    run.exitCode = child.Wait();
    return run;
}

ToolRun RunAndStream(const std::wstring& toolPath, const std::wstring& arguments,
                     const OutputSink& sink) {
    Job job;
    if (!job.Create()) {
        return {};
    }
    return RunTool(job, toolPath, arguments, L"", ToolIo{nullptr, sink, nullptr});
}

std::string RunAndCapture(const std::wstring& toolPath, const std::wstring& arguments) {
    std::string captured;
    (void)RunAndStream(toolPath, arguments, [&captured](const char* bytes, std::size_t size) {
        captured.append(bytes, size);
    });
    return captured;
}
