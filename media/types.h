// Small types shared by the media runtime, the probe, the engine and the player.
#pragma once

#include <cstdint>
#include <string>

// Every file name in the media code: UTF-8, as the file system stores it.
using TPathFileName = std::string;

// The libraries' "no time" value: only the top bit set.
inline constexpr int64_t kNoTime = INT64_MIN;

// Common base of the media components (log collector, probe, converter,
// player): lets an event name its sender.
class TFFBaseComponent {
public:
    TFFBaseComponent() = default;
    TFFBaseComponent(const TFFBaseComponent&) = delete;
    TFFBaseComponent& operator=(const TFFBaseComponent&) = delete;
    virtual ~TFFBaseComponent() = default;
};
