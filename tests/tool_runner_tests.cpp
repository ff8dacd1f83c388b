/*
 * Runs a probe executable through RunAndCapture and RunAndStream and checks what comes back: exact
 * bytes, long output, both output streams, standard input, the command line and a missing tool.
 * The probe's first argument picks its behaviour, so the expected values here must agree with the
 * probe's own code. It is looked up in the program directory and has to lie there before the tests
 * run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "repair/shell/BinRes.h"
#include "repair/shell/ToolRunner.h"
#include "support/TempFolder.h"

namespace {

std::wstring ProbePath() { return BinRes::ProgramDirectory() + L"\\tool_probe.exe"; }

TEST(RunAndCapture, ReturnsOutputByteForByte) {
    // The literal holds ten characters and its terminating NUL, so length 11 expects two NULs at
    // the end. Without a length the string would stop after "a".
    EXPECT_EQ(RunAndCapture(ProbePath(), L"bytes"), std::string("a\0b\r\nc\rd\n\0", 11));
    EXPECT_EQ(RunAndCapture(ProbePath(), L"silent"), "");
}

TEST(RunAndCapture, LongOutputComesBackWholeAndInOrder) {
    const size_t size = 200000;
    std::string output = RunAndCapture(ProbePath(), L"big " + std::to_wstring(size));
    ASSERT_EQ(output.size(), size);
    for (size_t i = 0; i < size; ++i) {
        // The pattern repeats every 251 bytes, which does not divide a power of two, so a lost
        // 8192-byte chunk shows: what follows would be off by 160 (8192 % 251).
        ASSERT_EQ(static_cast<unsigned char>(output[i]), i % 251) << "at byte " << i;
    }
}

TEST(RunAndCapture, StandardErrorIsInterleavedWithStandardOutput) {
    std::string expected;
    for (int i = 0; i < 50; ++i) {
        expected += "out" + std::to_string(i) + ";err" + std::to_string(i) + ";";
    }
    EXPECT_EQ(RunAndCapture(ProbePath(), L"interleave"), expected);
}

TEST(RunAndCapture, ChildGetsNoStandardInputAndDoesNotStall) {
    std::string output = RunAndCapture(ProbePath(), L"stdin");
    EXPECT_TRUE(output == "no stdin" || output == "stdin read failed" ||
                output == "stdin gave 0 bytes")
        << output;
}

TEST(RunAndCapture, CommandLineIsTheQuotedToolPathASpaceAndTheArguments) {
    testing_support::TempFolder folder(L"kvx with spaces");
    std::filesystem::path copy = folder.Path() / L"probe copy.exe";
    std::filesystem::copy_file(ProbePath(), copy);
    // The space in the file name makes the quotes necessary; without them the child would split
    // its own path into two arguments.
    EXPECT_EQ(RunAndCapture(copy.wstring(), L"args \"x y\""),
              "\"" + copy.u8string() + "\" args \"x y\"");
}

TEST(RunAndCapture, MissingToolGivesEmptyResult) {
    testing_support::TempFolder folder;
    EXPECT_EQ(RunAndCapture(folder / L"nothing here.exe", L".dump"), "");
}

TEST(RunAndStream, SinkSeesChunksOfAtMost8192Bytes) {
    size_t total = 0;
    size_t largest = 0;
    ToolRun run = RunAndStream(ProbePath(), L"big 100000", [&](const char*, std::size_t size) {
        // The sink adds up sizes only; 100000 bytes in pieces of at most 8192 take at least 13
        // calls.
        total += size;
        largest = std::max(largest, size);
    });
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(total, 100000u);
    EXPECT_LE(largest, 8192u);
}

}  // namespace
