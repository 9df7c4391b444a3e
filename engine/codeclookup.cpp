/*
 * Resolves the codec names that options give into library codecs. An encoder name first passes
 * through a small substitution table: when the named encoder is absent, or is experimental and
 * refused under the compliance level, and its replacement exists, the replacement's name is used
 * instead. FindCodecByName then checks the codec's media type and experimental status and, on
 * failure, returns null with a message meant for the user. EncoderInUse applies the same
 * substitution at normal compliance, looking names up through a caller-given finder or else in the
 * loaded libraries.
 */
#include "codeclookup.h"

#include "ffapi.h"

namespace {

// Encoder names that the libraries at hand lack (or have only as an
// experimental encoder), with the encoder that takes their place.
const char* EncoderFallback(const std::string& name) {
    if (name == "libfaac")
        return "aac";
    if (name == "vorbis")
        return "libvorbis";
    // Two AV1 encoders of the same role; SVT-AV1 is the faster one.
    if (name == "libsvtav1")
        return "libaom-av1";
    return nullptr;
}

const AVCodec* FindByName(const std::string& name, bool encoder) {
    return encoder ? av::avcodec_find_encoder_by_name(name.c_str())
                   : av::avcodec_find_decoder_by_name(name.c_str());
}

bool IsExperimental(const AVCodec* codec) {
    return (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) != 0;
}

// Compliance levels count downward, so an experimental codec passes only when `strict` is
// FF_COMPLIANCE_EXPERIMENTAL or lower; codecs without the experimental flag always pass.
bool Refused(const AVCodec* codec, int strict) {
    return IsExperimental(codec) && strict > FF_COMPLIANCE_EXPERIMENTAL;
}

std::string ExperimentalText(const AVCodec* codec, bool encoder) {
    const char* kind = encoder ? "encoder" : "decoder";
    std::string text = std::string(kind) + " '" + codec->name +
                       "' is experimental and might produce bad results.\n"
                       "Add '-strict experimental' if you want to use it.";
    // Looks up the codec the library returns for the same codec id, and suggests it only when that
    // one is not experimental itself.
    const AVCodec* other =
        encoder ? av::avcodec_find_encoder(codec->id) : av::avcodec_find_decoder(codec->id);
    if (other && !IsExperimental(other))
        text += std::string("\nOr use the non experimental ") + kind + " '" + other->name + "'.";
    return text;
}

// `name`, or the encoder taking its place when `name` is missing or refused
// under `strict` and `lookup` has the replacement.
template <typename Lookup>
std::string UsableEncoderName(const std::string& name, int strict, Lookup&& lookup) {
    const AVCodec* codec = lookup(name);
    const char* fallback = EncoderFallback(name);
    // The replacement is taken only when the original is unusable and the replacement is found.
    // For example, "vorbis" at normal compliance, where that encoder is experimental and libvorbis
    // is present, yields "libvorbis". When the replacement is not found either, the original name
    // comes back, so the later lookup reports that name's error.
    if (fallback && (!codec || Refused(codec, strict)) && lookup(fallback))
        return fallback;
    return name;
}

} // namespace

std::string EncoderInUse(const std::string& name, const TEncoderFinder& find) {
    // At FF_COMPLIANCE_NORMAL an experimental encoder counts as refused, which triggers the
    // substitution. An empty `find` means the loaded libraries are searched.
    return UsableEncoderName(name, FF_COMPLIANCE_NORMAL, [&find](const std::string& n) {
        return find ? find(n) : FindByName(n, true);
    });
}

const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, int strict, bool encoder,
                               std::string& error) {
    const char* kind = encoder ? "encoder" : "decoder";
    // Encoders are looked up under their substituted name and decoders directly. The error texts
    // below still quote the name the caller gave.
    const AVCodec* codec = encoder ? FindByName(UsableEncoderName(name, strict,
                                                                  [](const std::string& n) {
                                                                      return FindByName(n, true);
                                                                  }),
                                                true)
                                   : FindByName(name, false);
    if (!codec) {
        error = std::string("Unknown ") + kind + " '" + name + "'";
        return nullptr;
    }
    // This catches a codec of the wrong kind, such as an audio encoder named for a video stream.
    if (codec->type != type) {
        error = std::string("Invalid ") + kind + " type '" + name + "'";
        return nullptr;
    }
    if (Refused(codec, strict)) {
        error = ExperimentalText(codec, encoder);
        return nullptr;
    }
    return codec;
}
