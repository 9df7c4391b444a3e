// Calls into the main thread through Qt's event loop.
#pragma once

#include "mainthread.h"

// Posts each call to the application object and blocks the calling thread
// until the main thread has run it; ProcessPending lets the event loop run.
class TQtMainThreadDispatcher final : public IMainThreadDispatcher {
public:
    void InvokeBlocking(const std::function<void()>& call) override;
    void ProcessPending() override;
};
