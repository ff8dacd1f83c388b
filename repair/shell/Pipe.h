#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "winkit/Handle.h"

// Receives bytes in the order they were read, one read at a time.
using OutputSink = std::function<void(const char* bytes, std::size_t size)>;

// An anonymous pipe whose two ends are not inheritable: a child gets its end only through the
// explicit list of its start.
struct Pipe {
    winkit::Handle read;
    winkit::Handle write;

    // size is a hint for the pipe's buffer; 0 takes the system's default.
    [[nodiscard]] bool Create(DWORD size = 0);
};

// Reads a handle to its end and hands every chunk to the sink. Returns when a read fails, which
// at a pipe's end is the broken-pipe condition.
void ReadToEnd(HANDLE readEnd, std::size_t chunkSize, const OutputSink& sink);

// ReadToEnd on a thread of its own, so that a child's second output never blocks it while its
// first is being read. The destructor waits for the end.
class PipeDrain {
public:
    PipeDrain(winkit::Handle readEnd, OutputSink sink);
    ~PipeDrain();
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;

    void Wait();

private:
    winkit::Handle readEnd_;
    OutputSink sink_;
    std::thread thread_;
};

// Writes bytes into a pipe's write end on a thread of its own, then closes that end, so that the
// child reading the other end sees its input end. Whoever holds the read end must close it once
// the child has ended: a write the child no longer reads then fails instead of waiting. The
// destructor waits for the thread.
class PipeFeed {
public:
    PipeFeed(winkit::Handle writeEnd, std::string bytes);
    ~PipeFeed();
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

private:
    winkit::Handle writeEnd_;
    std::string bytes_;
    std::thread thread_;
};
