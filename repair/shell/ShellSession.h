#pragma once

#include <memory>
#include <string>

#include "Shell.h"

// One shell kept running on one database and asked questions in turn, so that a stage asking
// several questions pays for one process start, not one per question. After each question the
// shell prints a line holding a fresh random mark, which no database can forge; the answer is
// everything before it. The shell runs with -bail, so a question that fails ends it: its answer
// carries how the shell ended and what it said, exactly as a shell of its own would have, and
// the next question starts a new shell.
class ShellSession {
public:
    // arguments as for Shell::Run; they must name the database and include -bail. What the
    // shell prints before its first question (the answer of a -cmd) is no answer and is dropped.
    // mayWrite: the arguments let the shell write the database.
    ShellSession(const Shell& shell, std::wstring arguments, bool mayWrite);
    // Closes the shell's input and waits for it to end.
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // The questions' SQL must end with complete statements.
    ShellRun Ask(const std::string& sql, std::string& answer);

    const std::wstring& Arguments() const { return arguments_; }
    const bool mayWrite;

    // Whether the last question set the tolerant reading of a damaged schema, which stays set.
    bool tolerantReading = false;

private:
    class Running;

    const Shell& shell_;
    std::wstring arguments_;
    std::unique_ptr<Running> running_;
};
