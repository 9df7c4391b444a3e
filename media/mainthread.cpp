/*
 * Runs work in the main thread through a replaceable dispatcher. RunInMainThread calls directly
 * when the caller is the main thread; otherwise it hands the call to the installed dispatcher and
 * waits. The built-in QueueDispatcher queues pointers to the caller's call and promise, and
 * ProcessMessages empties that queue in the main thread. With the built-in queue, waiting threads
 * stay blocked until the main thread calls ProcessMessages. The main thread id is recorded during
 * static initialisation and can be replaced by SetMainThread.
 */
#include "mainthread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>

namespace {

// The built-in dispatcher: a queue the main thread empties in ProcessMessages.
class QueueDispatcher final : public IMainThreadDispatcher {
public:
    void InvokeBlocking(const std::function<void()>& call) override {
        std::promise<void> done;
        std::future<void> result = done.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(Item{&call, &done});
        }
        // The caller blocks here, which keeps the call and promise that the queue points to alive
        // until the main thread sets the promise.
        result.get(); // rethrows what the call threw
    }

    void ProcessPending() override {
        for (;;) {
            Item item;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                // The item is taken under the lock but run without it, so other threads can keep
                // queueing meanwhile.
                item = queue_.front();
                queue_.pop_front();
            }
            try {
                (*item.call)();
                // Once the promise is set, the waiting thread may return and destroy both objects,
                // so item is not touched afterwards.
                item.done->set_value();
            } catch (...) {
                item.done->set_exception(std::current_exception());
            }
        }
    }

private:
    struct Item {
        const std::function<void()>* call = nullptr; // owned by the waiting caller
        std::promise<void>* done = nullptr;
    };
    std::mutex mutex_; // guards queue_
    std::deque<Item> queue_;
};

QueueDispatcher gQueue;
// Atomic so that one thread may install a dispatcher while others load it.
std::atomic<IMainThreadDispatcher*> gDispatcher{&gQueue};

std::thread::id& MainThreadId() {
    // A function-local static, so the id is fixed by whichever first use comes first.
    static std::thread::id id = std::this_thread::get_id();
    return id;
}

std::mutex gMainIdMutex; // guards MainThreadId() after start-up

// Records the thread that runs static initialisation, the program's first.
[[maybe_unused]] const bool gMainRecorded = (MainThreadId(), true);

} // namespace

void InstallMainThreadDispatcher(IMainThreadDispatcher* dispatcher) {
    gDispatcher.store(dispatcher ? dispatcher : &gQueue);
}

void SetMainThread() {
    std::lock_guard lock(gMainIdMutex);
    MainThreadId() = std::this_thread::get_id();
}

bool IsMainThread() {
    std::lock_guard lock(gMainIdMutex);
    return MainThreadId() == std::this_thread::get_id();
}

void RunInMainThread(const std::function<void()>& call) {
    if (IsMainThread())
        call();
    else
        gDispatcher.load()->InvokeBlocking(call);
}

void ProcessMessages() {
    if (IsMainThread())
        gDispatcher.load()->ProcessPending();
}
