// The engine's exception: its message is the complete text the user sees.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

class FFmpegException : public std::runtime_error {
public:
    explicit FFmpegException(const std::string& message) : std::runtime_error(message) {}
};

// Throws FFmpegException with a printf-formatted message.
[[noreturn]] inline void RaiseFFmpeg(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void RaiseFFmpeg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    throw FFmpegException(text);
}
