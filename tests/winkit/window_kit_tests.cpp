// The window kit's message loop and module, and start-up without a dialog template. These run
// on a real message queue but show no window.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "frontend/Run.h"
#include "winkit/AppModule.h"
#include "winkit/MessageLoop.h"

namespace {

constexpr UINT kProbeMessage = WM_APP + 1;

// Writes its name to a log shared by reference, so the order of entries is the order in which the
// filters were asked. Messages other than the probe are neither logged nor consumed, which keeps
// stray ones out of the result.
struct RecordingFilter : winkit::MessageFilter {
    RecordingFilter(std::string name, std::vector<std::string>& log, bool consume)
        : name(std::move(name)), log(log), consume(consume) {}
    BOOL PreTranslateMessage(MSG* message) override {
        if (message->message == kProbeMessage) {
            log.push_back(name);
        }
        return consume && message->message == kProbeMessage;
    }
    std::string name;
    std::vector<std::string>& log;
    bool consume;
};

// Drives the loop to its end without a window. The first idle call posts the probe message, which
// wakes the loop and passes through the filters; once the queue is empty again, the second call
// posts the quit message with code 7. If the loop skipped either idle call, Run would wait
// forever.
struct QuittingIdleHandler : winkit::IdleHandler {
    BOOL OnIdle() override {
        if (++calls == 1) {
            ::PostThreadMessageW(::GetCurrentThreadId(), kProbeMessage, 0, 0);
        } else {
            ::PostQuitMessage(7);
        }
        return FALSE;
    }
    int calls = 0;
};

TEST(MessageLoop, NewestFilterFirstConsumingStopsAndQuitCodeIsReturned) {
    std::vector<std::string> log;
    RecordingFilter older("older", log, false);
    RecordingFilter newer("newer", log, true);
    RecordingFilter removed("removed", log, true);
    QuittingIdleHandler idle;

    winkit::MessageLoop loop;
    loop.AddMessageFilter(&older);
    loop.AddMessageFilter(&newer);
    loop.AddMessageFilter(&removed);
    loop.RemoveMessageFilter(&removed);
    // Removing a filter that is already gone must do no harm. Had it stayed registered, it would
    // be the newest one and the log would read "removed".
    loop.RemoveMessageFilter(&removed);
    loop.AddIdleHandler(&idle);

    EXPECT_EQ(loop.Run(), 7);
    EXPECT_EQ(log, std::vector<std::string>{"newer"})
        << "the newest filter consumed the message, so the older one never saw it";
    EXPECT_EQ(idle.calls, 2) << "idle runs once the queue is empty, again after each message";
}

TEST(AppModule, KeepsOneLoopPerThread) {
    winkit::AppModule module;
    // Init has to come first, since it creates the map that AddMessageLoop fills; before it,
    // adding returns false.
    module.Init(::GetModuleHandleW(nullptr));
    winkit::MessageLoop loop;
    EXPECT_EQ(module.GetMessageLoop(), nullptr);
    EXPECT_TRUE(module.AddMessageLoop(&loop));
    EXPECT_FALSE(module.AddMessageLoop(&loop)) << "a thread runs one loop";
    EXPECT_EQ(module.GetMessageLoop(::GetCurrentThreadId()), &loop);
    // The id plus one stands for a thread that registered no loop; the lookup must not fall back
    // to this thread's loop.
    EXPECT_EQ(module.GetMessageLoop(::GetCurrentThreadId() + 1), nullptr);
    EXPECT_TRUE(module.RemoveMessageLoop());
    EXPECT_EQ(module.GetMessageLoop(), nullptr);
    module.Term();
    EXPECT_FALSE(module.AddMessageLoop(&loop)) << "nothing is registered after Term";
}

TEST(Startup, WithoutTheDialogTemplateRunReturnsZeroAndShowsNothing) {
    // This test program carries no dialog template, as a broken executable would.
    winkit::module.Init(::GetModuleHandleW(nullptr));
    EXPECT_EQ(::Run(nullptr, SW_SHOWNORMAL), 0);
    // The module keeps a bare pointer to the loop, so an entry left behind when start-up fails
    // could outlive the loop it points to.
    EXPECT_EQ(winkit::module.GetMessageLoop(), nullptr) << "the loop is unregistered again";
    winkit::module.Term();
}

}  // namespace
