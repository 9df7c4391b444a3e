#include "encodertuning.h"

#include "ffapi.h"

#include <algorithm>
#include <array>

namespace {

struct TTuning {
    std::string_view Encoder;
    std::vector<TOptionLine> Desktop;
    std::vector<TOptionLine> Fastest;
    std::array<int, 3> Quality; // high, normal, small file
    bool ZeroBitRate;           // constant quality needs "no bit-rate target"
};

// Values chosen so that the three quality items look alike across the
// encoders (x265's and the AV1 encoders' scales sit higher than x264's).
const std::vector<TTuning>& Tunings() {
    static const std::vector<TTuning> kTunings = {
        {"libx264", {{"preset", "medium"}}, {{"preset", "ultrafast"}}, {18, 23, 28}, false},
        // x265 writes its own information lines to the terminal otherwise.
        {"libx265",
         {{"preset", "fast"}, {"x265-params", "log-level=error"}},
         {{"preset", "ultrafast"}, {"x265-params", "log-level=error"}},
         {22, 28, 33},
         false},
        {"libvpx-vp9",
         {{"deadline", "good"}, {"cpu-used", "4"}, {"row-mt", "1"}},
         {{"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "1"}},
         {24, 32, 40},
         true},
        {"libsvtav1", {{"preset", "8"}}, {{"preset", "12"}}, {25, 33, 43}, true},
        {"libaom-av1",
         {{"cpu-used", "6"}, {"row-mt", "1"}},
         {{"cpu-used", "8"}, {"row-mt", "1"}},
         {24, 32, 42},
         true},
    };
    return kTunings;
}

const TTuning* FindTuning(std::string_view encoder) {
    const auto& tunings = Tunings();
    const auto it = std::find_if(tunings.begin(), tunings.end(),
                                 [encoder](const TTuning& t) { return t.Encoder == encoder; });
    return it != tunings.end() ? &*it : nullptr;
}

// The encoder's own name for its constant-quality control: "crf", or "qp"
// for an encoder of an older library that has no crf.
std::string QualityOption(std::string_view encoder) {
    const AVCodec* codec = av::avcodec_find_encoder_by_name(std::string(encoder).c_str());
    if (codec == nullptr || codec->priv_class == nullptr)
        return "crf";
    const AVClass* cls = codec->priv_class;
    for (const char* name : {"crf", "qp"})
        if (av::av_opt_find(&cls, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr)
            return name;
    return "crf";
}

} // namespace

TEncoderSpeed EncoderSpeedOf(std::string_view word) {
    return word == "fastest" ? TEncoderSpeed::Fastest : TEncoderSpeed::Desktop;
}

bool IsTunedEncoder(std::string_view encoder) {
    return FindTuning(encoder) != nullptr;
}

std::vector<TOptionLine> EncoderTuning(std::string_view encoder, TEncoderSpeed speed,
                                       std::optional<TVideoQuality> quality) {
    const TTuning* tuning = FindTuning(encoder);
    if (tuning == nullptr)
        return {};
    std::vector<TOptionLine> lines =
        speed == TEncoderSpeed::Fastest ? tuning->Fastest : tuning->Desktop;
    if (quality) {
        const int value = tuning->Quality[static_cast<size_t>(*quality)];
        lines.emplace_back(QualityOption(encoder), std::to_string(value));
        if (tuning->ZeroBitRate)
            lines.emplace_back("b", "0");
    }
    return lines;
}
