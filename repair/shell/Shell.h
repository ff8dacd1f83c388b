#pragma once

#include <windows.h>

#include <string>

#include "Job.h"
#include "Pipe.h"

// How one run of the shell ended, and what it said on standard error.
struct [[nodiscard]] ShellRun {
    bool started = false;
    DWORD exitCode = 0;
    DWORD startError = ERROR_SUCCESS;  // the system's reason when it did not start
    std::string errors;  // cut after 64 KiB

    // Started, ended with 0, and said nothing on standard error.
    bool Clean() const { return started && exitCode == 0 && errors.empty(); }
    // Ended by a fault of its own (an exception code as its exit code).
    bool Crashed() const;
    // The first line of what it said, for the error box; for a crash, that it crashed.
    std::wstring FirstError() const;
};

// The shell of one repair: started only from its written and guarded image, with the run
// folder as its current directory, inside the repair's job. SQL reaches it through its
// standard input, never on its command line, so no command line grows with the data.
class Shell {
public:
    Shell(std::wstring toolPath, std::wstring runFolder, const Job& job)
        : toolPath_(std::move(toolPath)), runFolder_(std::move(runFolder)), job_(job) {}

    // input is the text for its standard input (empty: none); output receives its standard
    // output as it is read.
    ShellRun Run(const std::wstring& arguments, const std::string& input,
                 const OutputSink& output) const;
    // The same, with standard output collected into a string.
    ShellRun Capture(const std::wstring& arguments, const std::string& input,
                     std::string& output) const;

    const std::wstring& ToolPath() const { return toolPath_; }
    const std::wstring& RunFolderPath() const { return runFolder_; }
    const Job& job() const { return job_; }

private:
    std::wstring toolPath_;
    std::wstring runFolder_;
    const Job& job_;
};

// One line the shell wrote to standard error, as words for the error box: without the place
// it names in its input ("line 12:", "argv[3]:", "Parse error near line 12:") and without
// SQLite's error number, cut to a readable length between two characters.
std::wstring ShellMessage(const std::string& line);

// Whether words from the shell tell the user nothing: none at all, "(null)", a bare "SQL logic
// error", an exit code, or a message cut short after its colon.
bool SaysNothing(const std::wstring& message);

// Words for a shell that could not be started, with the system's reason.
std::wstring NotStartedDetail(DWORD error);

// Keeps what a child writes to standard error, up to a bound.
class ErrorText {
public:
    OutputSink Sink();
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};
