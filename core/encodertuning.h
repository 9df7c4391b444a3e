// The encoder settings of the formats of today's codecs: each video
// encoder's own speed preset and its constant-quality control for the
// quality items of the bit-rate list.
#pragma once

#include "formatprofile.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// How much time the encoders may take: a preset sensible on a desktop, or
// each encoder's fastest (for quick previews and tests).
enum class TEncoderSpeed { Desktop, Fastest };

// "fastest" is the fastest speed; any other word the desktop one.
TEncoderSpeed EncoderSpeedOf(std::string_view word);

// The encoders that have a speed preset and a constant-quality control
// here: libx264, libx265, libvpx-vp9, libsvtav1, libaom-av1.
bool IsTunedEncoder(std::string_view encoder);

using TOptionLine = std::pair<std::string, std::string>;

// The option lines ("preset", "crf", "cpu-used"...) that set `encoder` to
// `speed` and, with a quality, to constant quality: crf for x264 and x265,
// crf with no bit-rate target for VP9 and libaom, crf (or qp where the
// encoder lacks crf) for SVT-AV1. Nothing for an encoder that is not tuned.
std::vector<TOptionLine> EncoderTuning(std::string_view encoder, TEncoderSpeed speed,
                                       std::optional<TVideoQuality> quality);
