#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Receives the child's output in the order it was read, one read at a time.
using OutputSink = std::function<void(const char* bytes, std::size_t size)>;

// Runs a console program hidden, with its standard output and standard error on one pipe and
// standard input at the null device, and hands every byte it writes to the sink until the pipe reports its end.
// The command line is the quoted tool path, a space and the arguments, unchanged.
// Nothing is reported when the program cannot be started: the sink simply receives nothing.
void RunAndStream(std::wstring toolPath, std::wstring arguments, const OutputSink& sink);

// RunAndStream collected into one byte string, byte for byte.
std::string RunAndCapture(std::wstring toolPath, std::wstring arguments);
