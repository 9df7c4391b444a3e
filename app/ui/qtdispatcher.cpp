#include "qtdispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

void TQtMainThreadDispatcher::InvokeBlocking(const std::function<void()>& call) {
    // An exception must not unwind through Qt's event loop: it travels back
    // to the waiting thread instead.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&call, &failure] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void TQtMainThreadDispatcher::ProcessPending() {
    QCoreApplication::processEvents();
}
