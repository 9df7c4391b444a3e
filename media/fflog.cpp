/*
 * Collects the media libraries' log output and the components' own messages into one handler. The
 * library callback drops messages above a shared threshold. HandleLibraryMessage then formats each
 * fragment, joins it with the calling thread's earlier text under listMutex_ and passes on every
 * line ended by a line feed. Component messages enter through Log or LogFmt. Both paths end in
 * Deliver, which copies the handler under handlerMutex_ and calls it outside the lock, in the main
 * thread or in the logging thread. SetLogLevel keeps logLevel_ and the library threshold in step
 * through ApplyLevel.
 */
#include "fflog.h"

#include "ffapi.h"
#include "ffloader.h"
#include "mainthread.h"

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Threshold in library level numbers, read by the callback from any thread without a lock;
// ApplyLevel stores FromLogLevel(logLevel_) here. 32 maps to llInfo, since 32 / 8 + 1 = 5.
std::atomic<int> gLibraryLogLevel{32};

void LibraryLogCallback(void* context, int level, const char* format, va_list args) {
    // Higher numbers are more detailed, so a message above the threshold is dropped before any
    // formatting.
    if (level > gLibraryLogLevel.load(std::memory_order_relaxed))
        return;
    FFLogger().HandleLibraryMessage(context, level, format, args);
}

// "[name @ 00007F12AB34CD50]": the context's item name and its address in
// upper-case hexadecimal, as wide as a pointer.
std::string ContextPrefix(void* context) {
    if (!context)
        return {};
    // A library context begins with a pointer to its AVClass, so the context is read as a pointer
    // to that pointer.
    const AVClass* cls = *static_cast<const AVClass**>(context);
    const char* name = "NULL";
    if (cls)
        name = cls->item_name ? cls->item_name(context) : cls->class_name;
    char buf[256];
    // The width is two hex digits per pointer byte, zero-padded, so 16 digits on a 64-bit build.
    snprintf(buf, sizeof buf, "[%s @ %0*" PRIXPTR "]", name ? name : "NULL",
             static_cast<int>(sizeof(void*) * 2), reinterpret_cast<uintptr_t>(context));
    return buf;
}

} // namespace

int LibraryLogLevel() {
    return gLibraryLogLevel.load();
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(gettid());
}

TFFLogger::TFFLogger() : logLevel_(ToLogLevel(gLibraryLogLevel.load())) {
}

TFFLogger& FFLogger() {
    // Never destroyed: the library may log from its own threads while the
    // process exits.
    static TFFLogger* instance = new TFFLogger();
    return *instance;
}

void TFFLogger::SetLogLevel(TLogLevel level) {
    // exchange sets the level and returns the old one in one step, so ApplyLevel runs only when
    // the level really changes.
    if (logLevel_.exchange(level) != level)
        ApplyLevel();
}

void TFFLogger::SetLogLevelByName(const std::string& text) {
    static const char* const kWords[] = {"quiet",   "panic", "fatal",   "error",
                                         "warning", "info",  "verbose", "debug"};
    int number = 0;
    bool found = false;
    for (int i = 0; i < 8; ++i) {
        if (strcasecmp(text.c_str(), kWords[i]) == 0) {
            // Word index i becomes library number (i - 1) * 8: "quiet" gives -8, "error" 16 and
            // "debug" 56. ToLogLevel maps each of these back to the same ordinal.
            number = (i - 1) * 8;
            found = true;
            break;
        }
    }
    if (!found) {
        size_t used = 0;
        try {
            number = std::stoi(text, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        // Rejects text with no digits, trailing characters or out-of-range numbers: "16x" parses
        // 16 with used 2 of 3 and throws. Numbers between steps truncate, so 20 gives 20 / 8 + 1 =
        // 3, llError.
        if (used == 0 || used != text.size())
            throw std::invalid_argument("'" + text + "' is not a valid integer value");
    }
    SetLogLevel(ToLogLevel(number));
}

void TFFLogger::SetOnLog(TLogEvent handler) {
    std::lock_guard lock(handlerMutex_);
    onLog_ = std::move(handler);
}

void TFFLogger::InstallCallback() {
    assert(av::av_log_set_callback && av::av_log_set_level);
    av::av_log_set_callback(LibraryLogCallback);
    ApplyLevel();
}

void TFFLogger::ApplyLevel() {
    const int level = FromLogLevel(logLevel_.load());
    gLibraryLogLevel.store(level);
    // Before avutil is bound, only the local threshold changes; InstallCallback calls ApplyLevel
    // again once it is bound.
    if (FFLoader().LibLoaded(TLibraryId::avutil))
        av::av_log_set_level(level);
}

bool TFFLogger::Accepts(TLogLevel level) const {
    const TLogLevel limit = logLevel_.load();
    if (limit == llQuiet)
        return false;
    // llVerbose passes at any limit but llQuiet, even when the limit is llError.
    return level <= limit || level == llVerbose;
}

void TFFLogger::Log(TFFBaseComponent* sender, TLogLevel level, const std::string& msg) {
    if (!Accepts(level))
        return;
    Deliver(TLogInfo{sender, CurrentThreadId(), level, msg});
}

void TFFLogger::LogFmt(TFFBaseComponent* sender, TLogLevel level, const char* format, ...) {
    if (!Accepts(level))
        return;
    {
        std::lock_guard lock(handlerMutex_);
        // Returns before formatting when no handler is set; longer messages are cut to 4095
        // characters.
        if (!onLog_)
            return;
    }
    va_list args;
    va_start(args, format);
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    Deliver(TLogInfo{sender, CurrentThreadId(), level, buf});
}

void TFFLogger::DeliverLibraryLine(uint32_t threadId, int libraryLevel, const std::string& line) {
    // Library lines carry the logger itself as sender. Library level 24 gives 24 / 8 + 1 = 4,
    // llWarning.
    Deliver(TLogInfo{this, threadId, ToLogLevel(libraryLevel), line});
}

void TFFLogger::Deliver(TLogInfo info) {
    TLogEvent handler;
    {
        std::lock_guard lock(handlerMutex_);
        // The handler is copied so it runs without handlerMutex_ held and may itself call
        // SetOnLog.
        handler = onLog_;
    }
    if (!handler)
        return;
    auto call = [&handler, &info] {
        handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    };
    // RunInMainThread waits until the call has run, so the call's references to handler and info
    // stay valid.
    if (inMainThread_.load())
        RunInMainThread(call);
    else
        call();
}

void TFFLogger::HandleLibraryMessage(void* context, int level, const char* format, va_list args) {
    char text[2048] = {};
    vsnprintf(text, sizeof text, format, args); // cut to 2047 characters
    const uint32_t thread = CurrentThreadId();

    std::vector<std::string> lines;
    {
        std::lock_guard lock(listMutex_);
        // operator[] creates an empty entry for a thread seen for the first time.
        std::string& pending = pending_[thread];
        // The prefix is added only when a new line starts. A fragment that continues a line keeps
        // the first context's prefix.
        if (pending.empty())
            pending = ContextPrefix(context) + text;
        else
            pending += text;
        size_t lf;
        // From "[x @ …]a\nb", the line "[x @ …]a" is taken and "b" stays pending; "b" gets no
        // prefix of its own.
        while ((lf = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, lf));
            pending.erase(0, lf + 1);
        }
        if (pending.empty())
            pending_.erase(thread); // threads come and go; keep only unfinished text
    }
    // Lines go out after listMutex_ is released, so a handler waiting for the main thread never
    // holds it. Every line takes the level of the current fragment.
    for (const std::string& line : lines)
        DeliverLibraryLine(thread, level, line);
}

std::string TFFLogger::PendingText() const {
    std::lock_guard lock(listMutex_);
    auto it = pending_.find(CurrentThreadId());
    return it == pending_.end() ? std::string() : it->second;
}
