// The engine's exception: its message is the complete text the user sees.
#pragma once

#include "utils.h"

#include <cstdarg>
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
    std::string text = VFormatText(format, args);
    va_end(args);
    throw FFmpegException(text);
}
