// Finding an encoder or decoder by the name an option gave.
#pragma once

#include <string>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodec;

// The encoder (`encoder` true) or decoder named `name` for streams of
// `type`, allowed under the compliance level `strict` (a codec context's
// strict_std_compliance). Names of encoders these libraries lack or only
// have as experimental ("libfaac", "vorbis") fall back to an encoder with
// the same role. Returns null with the user-visible reason in `error`:
//   Unknown encoder 'x'
//   Invalid encoder type 'x'
//   encoder 'x' is experimental and might produce bad results.
//   Add '-strict experimental' if you want to use it.
//   [Or use the non experimental encoder 'y'.]
const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, int strict, bool encoder,
                               std::string& error);
