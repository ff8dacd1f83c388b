/*
 * Moves a child's input and output through pipes on threads of their own. PipeDrain loops in
 * ReadToEnd until a read fails, and PipeFeed writes its bytes once and closes its end.
 */
#include "Pipe.h"

#include <vector>

#include "winkit/File.h"

bool Pipe::Create(DWORD size) {
    return ::CreatePipe(read.Receive(), write.Receive(), nullptr, size) != FALSE;
}

void ReadToEnd(HANDLE readEnd, std::size_t chunkSize, const OutputSink& sink) {
    std::vector<char> buffer(chunkSize);
    for (;;) {
        DWORD bytesRead = 0;
        BOOL ok = ::ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()), &bytesRead,
                             nullptr);
        if (bytesRead > 0 && sink) {
            sink(buffer.data(), bytesRead);
        }
        // Only a failed read ends the loop; a successful read of zero bytes does not.
        if (!ok) {
            return;
        }
    }
}

PipeDrain::PipeDrain(winkit::Handle readEnd, OutputSink sink)
    : readEnd_(std::move(readEnd)), sink_(std::move(sink)) {
    // Started in the body, once the handle and sink it uses through this are in place.
    thread_ = std::thread([this] { ReadToEnd(readEnd_.Get(), 64 * 1024, sink_); });
}

PipeDrain::~PipeDrain() { Wait(); }

void PipeDrain::Wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

PipeFeed::PipeFeed(winkit::Handle writeEnd, std::string bytes)
    : writeEnd_(std::move(writeEnd)), bytes_(std::move(bytes)) {
    thread_ = std::thread([this] {
        (void)winkit::WriteAll(writeEnd_.Get(), bytes_.data(), bytes_.size());
        writeEnd_.Close();
    });
}

PipeFeed::~PipeFeed() {
    if (thread_.joinable()) {
        thread_.join();
    }
}
