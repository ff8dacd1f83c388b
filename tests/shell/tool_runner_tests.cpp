/*
 * Starts real child processes and checks what comes back from them: captured text, streamed
 * chunks, exit codes, and how long a child lives. Most children are a small probe whose first
 * argument picks its behaviour, so the expected bytes here must match what the probe writes. Where
 * a test makes its own Job, the job is created first and each child is started in it, because
 * ending the job is what ends the child. The last test feeds SQL to the real shell instead, to
 * check input in the other direction.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "repair/progress/CancelToken.h"
#include "repair/shell/BinRes.h"
#include "repair/shell/ChildProcess.h"
#include "repair/shell/ShellQuery.h"
#include "repair/shell/ToolRunner.h"
#include "support/TestShell.h"
#include "support/TempFolder.h"
#include "winkit/WideString.h"

namespace {

std::wstring ProbePath() { return BinRes::ProgramDirectory() + L"\\tool_probe.exe"; }

TEST(RunAndCapture, ReturnsOutputByteForByte) {
    // The length 11 counts the ten characters written out and the literal's own terminating zero;
    // without a length the string would stop at the first zero, after one byte. CR LF, a lone CR
    // and a lone LF each show up any newline translation.
    EXPECT_EQ(RunAndCapture(ProbePath(), L"bytes"), std::string("a\0b\r\nc\rd\n\0", 11));
    // The probe has no mode of this name, so it exits without writing.
    EXPECT_EQ(RunAndCapture(ProbePath(), L"silent"), "");
}

TEST(RunAndCapture, LongOutputComesBackWholeAndInOrder) {
    const size_t size = 200000;
    std::string output = RunAndCapture(ProbePath(), L"big " + std::to_wstring(size));
    ASSERT_EQ(output.size(), size);
    for (size_t i = 0; i < size; ++i) {
        // Byte i is i % 251, and 8192 is no multiple of 251: if the first 8192 bytes were lost,
        // byte 0 would read 160 instead of 0. The cast is needed because a signed char turns
        // values above 127 negative.
        ASSERT_EQ(static_cast<unsigned char>(output[i]), i % 251) << "at byte " << i;
    }
}

TEST(RunAndCapture, StandardErrorIsInterleavedWithStandardOutput) {
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        expected += "out" + std::to_string(i) + ";err" + std::to_string(i) + ";";
    }
    // The order between the two streams can only be kept if both arrive through one pipe, as the
    // probe writes to them in turn.
    EXPECT_EQ(RunAndCapture(ProbePath(), L"interleave"), expected);
}

TEST(RunAndCapture, ChildGetsNoStandardInputAndDoesNotStall) {
    std::string output = RunAndCapture(ProbePath(), L"stdin");
    // Which answer comes depends on whether the child sees no handle, one it cannot read, or one
    // already at its end; each lets it finish.
    EXPECT_TRUE(output == "no stdin" || output == "stdin read failed" ||
                output == "stdin gave 0 bytes")
        << output;
}

TEST(RunAndCapture, CommandLineIsTheQuotedToolPathASpaceAndTheArguments) {
    testing_support::TempFolder folder(L"kvx with spaces");
    std::filesystem::path copy = folder.Path() / L"probe copy.exe";
    std::filesystem::copy_file(ProbePath(), copy);
    // The probe prints its raw command line, so this compares the quoting itself and not the
    // arguments parsed from it.
    EXPECT_EQ(RunAndCapture(copy.wstring(), L"args \"x y\""),
              "\"" + copy.u8string() + "\" args \"x y\"");
}

TEST(RunAndCapture, MissingToolGivesEmptyResult) {
    testing_support::TempFolder folder;
    // A tool that ran and wrote nothing gives the same empty string; a caller that must tell the
    // two apart needs the started flag of a ToolRun.
    EXPECT_EQ(RunAndCapture(folder / L"nothing here.exe", L".dump"), "");
}

TEST(RunAndStream, SinkSeesChunksOfAtMost8192Bytes) {
    size_t total = 0;
    size_t largest = 0;
    // The sink may be called many times for one run: 100000 bytes in chunks of at most 8192 take
    // at least 13 calls.
    ToolRun run = RunAndStream(ProbePath(), L"big 100000", [&](const char*, std::size_t size) {
        total += size;
        largest = std::max(largest, size);
    });
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(total, 100000u);
    EXPECT_LE(largest, 8192u);
}

TEST(RunTool, ReturnsTheExitCodeAndKeepsStandardErrorApart) {
    Job job;
    ASSERT_TRUE(job.Create());
    for (DWORD code : {0u, 1u, 7u, 255u}) {
        ToolRun run = RunTool(job, ProbePath(), L"exit " + std::to_wstring(code), L"", ToolIo{});
        EXPECT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, code);
    }
    std::string output;
    std::string errors;
    // With a sink for each stream, order is kept within a stream but not between them, so each is
    // compared on its own.
    ToolRun run = RunTool(job, ProbePath(), L"interleave", L"",
                          ToolIo{nullptr,
                                 [&](const char* b, std::size_t n) { output.append(b, n); },
                                 [&](const char* b, std::size_t n) { errors.append(b, n); }});
    EXPECT_TRUE(run.started);
    std::string expectedOutput;
    std::string expectedErrors;
    for (int i = 0; i < 50; ++i) {
        expectedOutput += "out" + std::to_string(i) + ";";
        expectedErrors += "err" + std::to_string(i) + ";";
    }
    EXPECT_EQ(output, expectedOutput);
    EXPECT_EQ(errors, expectedErrors);

    testing_support::TempFolder folder;
    ToolRun missing = RunTool(job, folder / L"nothing here.exe", L"", L"", ToolIo{});
    EXPECT_FALSE(missing.started);
}

// A shell that faults ends its run at once, with what it wrote and an exit code that says so:
// no crash dialog or debugger may keep it, or its output pipe, alive. The stand-in links in
// what the carried shell links in for that.
TEST(RunTool, AShellThatFaultsEndsItsRunWithinSeconds) {
    Job job;
    ASSERT_TRUE(job.Create());
    std::string output;
    const DWORD started = ::GetTickCount();
    ToolRun run = RunTool(job, BinRes::ProgramDirectory() + L"\\fault_probe.exe", L"fault", L"",
                          ToolIo{nullptr, [&](const char* b, std::size_t n) { output.append(b, n); },
                                 nullptr});
    EXPECT_LT(::GetTickCount() - started, 10000u);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(output, "partial output;");
    // A process ended by an unhandled exception has that exception's code as its exit code.
    EXPECT_EQ(run.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(ChildProcess, EndsWithItsJob) {
    // However this process ends, its handle to the job closes, and so the children go too.
    ChildProcess child;
    {
        Job job;
        ASSERT_TRUE(job.Create());
        winkit::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
        ASSERT_TRUE(child.Start(job, ProbePath(), L"sleep 60000", L"",
                                ChildStdio{nul.Get(), nul.Get(), nul.Get()}));
        // Still running after 200 ms: without this, a child that had ended by itself would pass
        // the check below.
        EXPECT_EQ(::WaitForSingleObject(child.Process(), 200), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    // Five seconds is far less than the child's sleep of sixty, so only the end of the job
    // explains an exit in that time.
    EXPECT_EQ(::WaitForSingleObject(child.Process(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(ChildProcess, InheritsItsStandardHandlesAndNothingElse) {
    // A pipe whose write end is inheritable, as another part of a program might leave one. If
    // the child inherited it, the pipe could not reach its end while the child lives.
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    winkit::Handle readEnd;
    winkit::Handle writeEnd;
    ASSERT_TRUE(::CreatePipe(readEnd.Receive(), writeEnd.Receive(), &inheritable, 0));

    Job job;
    ASSERT_TRUE(job.Create());
    winkit::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    ChildProcess child;
    ASSERT_TRUE(child.Start(job, ProbePath(), L"sleep 10000", L"",
                            ChildStdio{nul.Get(), nul.Get(), nul.Get()}));
    // With this end closed, only a copy inherited by the child could hold the pipe open.
    writeEnd.Close();
    char byte = 0;
    DWORD read = 0;
    DWORD started = ::GetTickCount();
    // With no writer left the read fails at once. Had the child inherited the write end, the read
    // would block until its sleep of ten seconds was over, which the limit of three seconds below
    // would catch.
    EXPECT_FALSE(::ReadFile(readEnd.Get(), &byte, 1, &read, nullptr)) << "the pipe has ended";
    EXPECT_LT(::GetTickCount() - started, 3000u);
    child.Terminate();

    // The standard handles it was given are back to not inheritable afterwards.
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(nul.Get(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    Pipe pipe;
    ASSERT_TRUE(pipe.Create());
    for (HANDLE end : {pipe.read.Get(), pipe.write.Get()}) {
        ASSERT_TRUE(::GetHandleInformation(end, &flags));
        EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "our own pipe ends never are";
    }
}

TEST(ChildProcess, AJobThatWasEndedStartsNothing) {
    // However the job was ended: directly, or by a cancel given before the job was attached
    // to it (the window's Cancel can come before the repair has made its job).
    winkit::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr));
    const ChildStdio stdio{nul.Get(), nul.Get(), nul.Get()};
    {
        Job job;
        ASSERT_TRUE(job.Create());
        ChildProcess first;
        ASSERT_TRUE(first.Start(job, ProbePath(), L"sleep 60000", L"", stdio));
        job.Terminate();
        EXPECT_EQ(::WaitForSingleObject(first.Process(), 5000), static_cast<DWORD>(WAIT_OBJECT_0));
        ChildProcess second;
        // A terminated job must refuse new children, or one started just after a cancel would run
        // on; the error code tells this from an ordinary failure to start.
        EXPECT_FALSE(second.Start(job, ProbePath(), L"sleep 60000", L"", stdio));
        EXPECT_FALSE(second.IsRunning());
        EXPECT_EQ(second.StartError(), static_cast<DWORD>(ERROR_CANCELLED));
    }
    {
        CancelToken cancel;
        cancel.Cancel();
        Job job;
        ASSERT_TRUE(job.Create());
        // The cancel came before there was a job to end, so attaching has to pass it on. Declared
        // after the job, the attachment is also destroyed before it.
        CancelToken::Attachment attached(cancel, job);
        ChildProcess child;
        EXPECT_FALSE(child.Start(job, ProbePath(), L"sleep 60000", L"", stdio));
        EXPECT_FALSE(child.IsRunning());
    }
}

TEST(ShellInput, ComesWholeThroughAPipeAndNeverOutlivesTheShell) {
    testing_support::TestShell shell;
    // Far more than a pipe holds: the shell reads it all, in order.
    std::string many;
    // Each line has 26 to 30 bytes, about 1.8 million in all. Writing has to go on while the shell
    // reads, since no pipe buffer of ordinary size takes this at once.
    for (int i = 0; i < 60000; ++i) {
        many += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
    }
    QueryResult whole = Query(shell.shell(), shell / L"t.kvx",
                              "CREATE TABLE t(a);\nBEGIN;\n" + many +
                                  "COMMIT;\nSELECT count(*), sum(a) FROM t;\n",
                              Access::Writable);
    ASSERT_TRUE(whole.Succeeded()) << winkit::ToUtf8(whole.run.FirstError());
    // The sum of 0 to 59999 is 59999 * 60000 / 2 = 1799970000, so a lost or repeated row would
    // show in the count or the sum.
    EXPECT_EQ(whole.lines, std::vector<std::string>{"60000|1799970000"});

    // A shell that stops at its first statement leaves most of that unread; the run ends anyway.
    DWORD started = ::GetTickCount();
    // The unknown function fails the first statement, so the writer is left with input nobody will
    // read and must give up when the shell's end of the pipe closes.
    QueryResult stopped = Query(shell.shell(), shell / L"t.kvx", "SELECT nosuchfunction();\n" + many);
    EXPECT_FALSE(stopped.Succeeded());
    // Tells a shell that ran and failed on its SQL from one that never started.
    EXPECT_TRUE(stopped.run.started);
    EXPECT_LT(::GetTickCount() - started, 10000u);
    EXPECT_EQ(testing_support::ListFolder(shell.Folder()),
              (std::vector<std::wstring>{L"sqlite3.exe", L"t.kvx"}))
        << "the input never lies in the run folder";
}

}  // namespace
