// The log collector: one event stream for the media libraries' log output
// and the media components' own messages.
//
// Library output arrives in fragments from any thread; fragments are joined
// into whole lines per thread, each line prefixed "[name @ address]" with
// the library context that logged it. Every line goes to OnLog, by default
// in the main thread (the calling thread waits).
#pragma once

#include "types.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

enum TLogLevel : uint8_t {
    llQuiet,
    llPanic,
    llFatal,
    llError,
    llWarning,
    llInfo,
    llVerbose,
    llDebug,
};

// Library level number of a level: (ordinal - 1) * 8, so llQuiet is -8.
constexpr int FromLogLevel(TLogLevel level) {
    return (static_cast<int>(level) - 1) * 8;
}
// Level of a library level number: truncating division by 8, plus one,
// clamped to llQuiet..llDebug.
constexpr TLogLevel ToLogLevel(int libraryLevel) {
    const int n = libraryLevel / 8 + 1;
    return static_cast<TLogLevel>(n < 0 ? 0 : (n > 7 ? 7 : n));
}

// The handler: sender, thread id, level, message.
using TLogEvent = std::function<void(TFFBaseComponent* Sender, uint32_t AThreadID,
                                     TLogLevel ALogLevel, const std::string& ALogMsg)>;

// The record one delivery carries (each delivery has its own copy).
struct TLogInfo {
    TFFBaseComponent* Sender = nullptr;
    uint32_t ThreadID = 0;
    TLogLevel LogLevel = llInfo;
    std::string LogMsg;
};

class TFFLogger : public TFFBaseComponent {
public:
    // Highest level delivered. Setting it pushes the level to the library.
    TLogLevel LogLevel() const { return logLevel_.load(); }
    void SetLogLevel(TLogLevel level);
    // A level word ("quiet" ... "debug", any letter case) or a decimal
    // library level number. Throws std::invalid_argument on anything else.
    void SetLogLevelByName(const std::string& text);

    // Deliver OnLog in the main thread (true, the default) or in the thread
    // that logs.
    bool TriggerEventInMainThread() const { return inMainThread_.load(); }
    void SetTriggerEventInMainThread(bool value) { inMainThread_.store(value); }

    void SetOnLog(TLogEvent handler);

    // A component's own message. Delivered when a handler is set and the
    // level is at most LogLevel, or is llVerbose while LogLevel is not llQuiet.
    void Log(TFFBaseComponent* sender, TLogLevel level, const std::string& msg);
    void LogFmt(TFFBaseComponent* sender, TLogLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // Installs the library callback and applies the level. avutil must be bound.
    void InstallCallback();
    // Pushes LogLevel to the library when avutil is bound.
    void ApplyLevel();

    // One whole library line, already filtered by level.
    void DeliverLibraryLine(uint32_t threadId, int libraryLevel, const std::string& line);

    // The library callback's work, without the library: formats, joins the
    // fragments of the calling thread and delivers complete lines.
    void HandleLibraryMessage(void* context, int level, const char* format, va_list args);

    // Lines not yet ended by a line feed, for the calling thread (tests).
    std::string PendingText() const;

private:
    friend TFFLogger& FFLogger();
    TFFLogger();
    bool Accepts(TLogLevel level) const;
    void Deliver(TLogInfo info);

    std::atomic<TLogLevel> logLevel_;
    std::atomic<bool> inMainThread_{true};

    mutable std::mutex handlerMutex_; // guards onLog_
    TLogEvent onLog_;

    mutable std::mutex listMutex_;                      // guards pending_
    std::unordered_map<uint32_t, std::string> pending_; // per-thread unfinished text
};

// The one collector, created on first use.
TFFLogger& FFLogger();

// Library level threshold: the callback drops messages above it. 32 at start.
int LibraryLogLevel();

// Identifier of the calling thread, as carried by log records.
uint32_t CurrentThreadId();
