// Finding an encoder or decoder by the name an option gave.
#pragma once

#include <functional>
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

// Looks an encoder up by name; null when the libraries have none of that
// name. The default looks in the loaded libraries.
using TEncoderFinder = std::function<const AVCodec*(const std::string& name)>;

// The name of the encoder that converting with the encoder `name` uses:
// `name` itself when `find` has it (and it is not experimental), else the
// encoder that takes its place when `find` has that one ("libfaac" ->
// "aac", "vorbis" -> "libvorbis", "libsvtav1" -> "libaom-av1"), else
// `name` (whose lookup then fails with the reason).
std::string EncoderInUse(const std::string& name, const TEncoderFinder& find = {});
