#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <set>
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

class ShellSession;

// The shell of one repair: started only from its written and guarded image, with the run
// folder as its current directory, inside the repair's job. SQL reaches it through its
// standard input, never on its command line, so no command line grows with the data.
class Shell {
public:
    Shell(std::wstring toolPath, std::wstring runFolder, const Job& job);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // While one lasts, the questions of each database go to shells kept running for it (see
    // ShellSession), one per kind of question, instead of a shell each. Only for a stretch in which nothing but these
    // questions reads or writes the databases asked about: a session keeps its file open and
    // its pages cached between questions. Any other run of the shell ends the sessions first,
    // and so does the conversation's end.
    class Conversation {
    public:
        explicit Conversation(const Shell& shell);
        ~Conversation();
        Conversation(const Conversation&) = delete;
        Conversation& operator=(const Conversation&) = delete;

    private:
        const Shell& shell_;
    };

    bool InConversation() const { return conversations_ > 0; }
    // The run's private copy: no other program opens it and no question of ours needs it
    // unwritable, so in a conversation its shell that may write answers its reading questions
    // too, and the copy costs one start instead of two.
    void MarkPrivate(const std::wstring& databasePath) { privateDatabases_.insert(databasePath); }
    bool IsPrivate(const std::wstring& databasePath) const {
        return privateDatabases_.count(databasePath) > 0;
    }
    // Before the shell's image runs outside this class (an export piped into a rebuild): the
    // database a session keeps open may be the one that run writes.
    void EndSessions() const;

    // One question: in a shell of its own with aloneArguments, or, while a conversation lasts,
    // in the session started with sessionArguments (mayWrite: that shell may write the
    // database). A question that sets the tolerant reading
    // of a damaged schema (tolerantReading) would leave it set for the rest of its session; the
    // next question without it ends it first, so that each question reads the schema as it
    // would in a shell of its own.
    ShellRun Ask(const std::wstring& aloneArguments, const std::wstring& sessionArguments,
                 bool mayWrite, bool tolerantReading, const std::string& sql,
                 std::string& output) const;

    // input is the text for its standard input (empty: none); output receives its standard
    // output as it is read. Ends any session first.
    ShellRun Run(const std::wstring& arguments, const std::string& input,
                 const OutputSink& output) const;
    // The same, with standard output collected into a string.
    ShellRun Capture(const std::wstring& arguments, const std::string& input,
                     std::string& output) const;

    const std::wstring& ToolPath() const { return toolPath_; }
    const std::wstring& RunFolderPath() const { return runFolder_; }
    const Job& job() const { return job_; }

private:
    friend class ShellSession;
    // A run of its own, leaving any session as it is.
    ShellRun RunAlone(const std::wstring& arguments, const std::string& input,
                      const OutputSink& output) const;

    std::wstring toolPath_;
    std::wstring runFolder_;
    const Job& job_;
    mutable int conversations_ = 0;
    std::set<std::wstring> privateDatabases_;
    mutable std::map<std::wstring, std::unique_ptr<ShellSession>> sessions_;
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
