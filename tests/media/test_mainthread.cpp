// Calls handed from worker threads to the main thread.
#include "mainthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// Called from the main thread, RunInMainThread runs the call at once, so ran is already set when
// it returns, with no pumping needed.
TEST(MainThread, RunsDirectlyInTheMainThread) {
    ASSERT_TRUE(IsMainThread());
    bool ran = false;
    RunInMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The worker blocks inside RunInMainThread until the main thread, while pumping ProcessMessages,
// has run the call. Stage 2 tells the pump loop that the worker is past that point.
TEST(MainThread, WorkerWaitsUntilTheMainThreadHasRunTheCall) {
    std::atomic<int> stage{0};
    std::thread::id ranOn;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        RunInMainThread([&] {
            ranOn = std::this_thread::get_id();
            stage = 1;
        });
        EXPECT_EQ(stage.load(), 1); // the call has run before RunInMainThread returns
        stage = 2;
    });
    while (stage.load() < 2)
        ProcessMessages();
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// An exception thrown by the call in the main thread is rethrown in the waiting worker rather than
// escaping from the main thread's pump.
TEST(MainThread, ExceptionReachesTheWaitingWorker) {
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            RunInMainThread([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    while (!done)
        ProcessMessages();
    worker.join();
    EXPECT_EQ(caught, "refused");
}

// Once a dispatcher is installed, a worker's call goes to its InvokeBlocking. This dispatcher runs
// the call in place on the worker, so no pumping is needed. Passing nullptr uninstalls it before
// the stack object is destroyed.
TEST(MainThread, InstalledDispatcherReceivesWorkerCalls) {
    struct Recording : IMainThreadDispatcher {
        std::atomic<int> calls{0};
        void InvokeBlocking(const std::function<void()>& call) override {
            ++calls;
            call(); // a real one posts into the event loop and waits
        }
        void ProcessPending() override {}
    } recording;
    InstallMainThreadDispatcher(&recording);
    int value = 0;
    std::thread([&] { RunInMainThread([&] { value = 5; }); }).join();
    InstallMainThreadDispatcher(nullptr);
    EXPECT_EQ(recording.calls.load(), 1);
    EXPECT_EQ(value, 5);
}

} // namespace
