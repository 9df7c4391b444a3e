// Calls into the main thread.
//
// One process-wide dispatcher runs work in the main thread for the media
// components (log delivery, events). The application installs one that posts
// into its event loop; without it, a simple queue is used that the main
// thread empties whenever it calls ProcessMessages() (tools and tests).
#pragma once

#include <functional>

class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;
    // Runs `call` in the main thread and returns once it has run. Called
    // from other threads only. An exception thrown by `call` is rethrown here.
    virtual void InvokeBlocking(const std::function<void()>& call) = 0;
    // Called in the main thread while it waits for other threads: runs what
    // they have handed over so far.
    virtual void ProcessPending() = 0;
};

// Installs a dispatcher (not owned; it must outlive its use). Null restores
// the built-in queue.
void InstallMainThreadDispatcher(IMainThreadDispatcher* dispatcher);

// The main thread is the thread that started the program; an application
// that creates its event loop elsewhere names it here.
void SetMainThread();
bool IsMainThread();

// In the main thread: calls `call` directly. Elsewhere: hands it to the main
// thread and waits until it has run.
void RunInMainThread(const std::function<void()>& call);

// Runs every call handed to the main thread so far. Does nothing outside the
// main thread.
void ProcessMessages();
