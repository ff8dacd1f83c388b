#pragma once

#include <windows.h>

#include <string>

#include "Job.h"
#include "Pipe.h"

// How one run of a console tool ended.
struct [[nodiscard]] ToolRun {
    bool started = false;
    DWORD exitCode = 0;
    DWORD startError = ERROR_SUCCESS;  // the system's reason when it did not start
};

// Where a run's standard handles lead.
struct ToolIo {
    HANDLE input = nullptr;  // an open handle the tool reads; null gives it the null device
    OutputSink output;       // its standard output, read on the calling thread
    OutputSink errors;       // its standard error, read on a thread of its own; without a sink
                             // standard error shares standard output's pipe, interleaved
};

// Runs a console tool hidden, inside the job, with the command line "\"toolPath\" arguments"
// (the arguments unchanged), reads its output to the end, waits for it and returns its exit
// code. An empty working directory keeps this process's.
ToolRun RunTool(const Job& job, const std::wstring& toolPath, const std::wstring& arguments,
                const std::wstring& workingDirectory, const ToolIo& io);

// A run in a job of its own with standard output and standard error on one pipe, handed to the
// sink as they are read. Nothing reaches the sink when the tool cannot be started.
ToolRun RunAndStream(const std::wstring& toolPath, const std::wstring& arguments,
                     const OutputSink& sink);

// RunAndStream collected into one byte string, byte for byte.
std::string RunAndCapture(const std::wstring& toolPath, const std::wstring& arguments);
