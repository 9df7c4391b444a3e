// Target presets: the settings that make an output a VCD, SVCD, DVD or DV
// file for the PAL, NTSC or film norm.
#include "ffapi.h"
#include "ffmpegtask.h"

#include <cmath>

namespace {

// Frame rate in thousandths of a frame per second, rounded.
long RateMillis(AVRational rate) {
    // For example, 30000/1001 gives 29970.03, rounded to 29970, and 24000/1001 gives 23976.
    return std::lround(rate.num * 1000.0 / rate.den);
}

} // namespace

// Takes the first video stream of any open input with a usable rate: 25 fps means PAL, 29.97 or
// 23.976 means NTSC, and any other rate is skipped. Without a match it returns nullopt.
std::optional<TCustomFFmpeg::TNorm> TCustomFFmpeg::NormOfInputs() const {
    for (int i = 0; i < InputCount(); ++i) {
        const AVFormatContext* input = InputContext(i);
        if (!input)
            continue;
        for (unsigned s = 0; s < input->nb_streams; ++s) {
            const AVStream* stream = input->streams[s];
            // A non-positive denominator would break RateMillis, so such streams are skipped.
            if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->r_frame_rate.den <= 0)
                continue;
            const long millis = RateMillis(stream->r_frame_rate);
            if (millis == 25000)
                return TNorm::PAL;
            if (millis == 29970 || millis == 23976)
                return TNorm::NTSC;
        }
    }
    return std::nullopt;
}

// An explicit "pal", "ntsc" or "film" wins. Otherwise the output frame rate decides, then the
// inputs, then defaultNorm; "auto" and any other text take that path.
TCustomFFmpeg::TNorm TCustomFFmpeg::DetectNorm(const std::string& norm,
                                               const std::string& defaultNorm) {
    if (norm == "pal")
        return TNorm::PAL;
    if (norm == "ntsc")
        return TNorm::NTSC;
    if (norm == "film")
        return TNorm::FILM;
    // Reached for any norm text other than the three names, so an unusable output rate throws even
    // when the inputs could decide.
    if (settings_.FrameRate.den == 0)
        throw FFmpegException("frame_rate is invalid.");
    std::optional<TNorm> found;
    const long millis = RateMillis(settings_.FrameRate);
    if (millis == 25000)
        found = TNorm::PAL;
    else if (millis == 29970 || millis == 23976)
        found = TNorm::NTSC;
    else
        found = NormOfInputs();
    // Any defaultNorm other than "film" or "ntsc" gives PAL.
    const TNorm result = found                   ? *found
                         : defaultNorm == "film" ? TNorm::FILM
                         : defaultNorm == "ntsc" ? TNorm::NTSC
                                                 : TNorm::PAL;
    // The message names FILM as "NTSC", since it prints only two names.
    if (settings_.Verbose > 0)
        FFLogger().LogFmt(this, llVerbose, "Assuming %s for target.",
                          result == TNorm::PAL ? "PAL" : "NTSC");
    return result;
}

void TCustomFFmpeg::ApplyTarget(const std::string& type, const std::string& norm,
                                const std::string& defaultNorm) {
    const TNorm n = DetectNorm(norm, defaultNorm);
    const bool pal = n == TNorm::PAL;
    // PAL uses 25 fps, NTSC 29.97 and FILM 23.976, while sizes and GOP split only between PAL and
    // the other two.
    const char* rate = pal ? "25" : (n == TNorm::NTSC ? "30000/1001" : "24000/1001");
    const char* gop = pal ? "15" : "18";
    // The aspect ratio is dispatched and logged only while none has been set, that is while
    // FrameAspectRatio is 0.
    auto assumeAspect = [this](const char* aspect) {
        if (settings_.FrameAspectRatio != 0.0)
            return;
        Dispatch("aspect", aspect);
        LogMsg(llInfo, std::string("Assuming ") + aspect + " for aspect ratio");
    };
    // Only a request for exactly one channel is raised to two; other counts stay as they are.
    auto monoToStereo = [this] {
        if (settings_.AudioChannels == 1)
            Dispatch("ac", "2");
    };

    if (type == "vcd") {
        Dispatch("vcodec", "mpeg1video");
        Dispatch("acodec", "mp2");
        Dispatch("f", "vcd");
        Dispatch("s", pal ? "352x288" : "352x240");
        Dispatch("r", rate);
        GenericOption("g", gop);
        Dispatch("b", "1150000");
        GenericOption("maxrate", "1150000");
        GenericOption("minrate", "1150000");
        GenericOption("bufsize", "327680"); // 40 KiB video buffer
        Dispatch("ab", "224000");
        Dispatch("ar", "44100");
        // Unlike SVCD and DVD, VCD sets two channels whatever was asked.
        Dispatch("ac", "2");
        GenericOption("packetsize", "2324");
        GenericOption("muxrate", "1411200");
        Dispatch("muxpreload", "0.44");
        assumeAspect("4:3");
    } else if (type == "svcd") {
        Dispatch("vcodec", "mpeg2video");
        Dispatch("acodec", "mp2");
        Dispatch("f", "svcd");
        Dispatch("s", pal ? "480x576" : "480x480");
        Dispatch("r", rate);
        GenericOption("g", gop);
        Dispatch("b", "2040000");
        GenericOption("maxrate", "2516000");
        GenericOption("minrate", "0");
        GenericOption("bufsize", "1835008"); // 224 KiB video buffer
        GenericOption("scan_offset", "1");
        Dispatch("ab", "224000");
        Dispatch("ar", "44100");
        GenericOption("packetsize", "2324");
        monoToStereo();
        assumeAspect("4:3");
    } else if (type == "dvd") {
        Dispatch("vcodec", "mpeg2video");
        Dispatch("acodec", "ac3");
        Dispatch("f", "dvd");
        Dispatch("s", pal ? "720x576" : "720x480");
        Dispatch("r", rate);
        GenericOption("g", gop);
        Dispatch("b", "6000000");
        GenericOption("maxrate", "9000000");
        GenericOption("minrate", "0");
        GenericOption("bufsize", "1835008");
        GenericOption("packetsize", "2048");
        GenericOption("muxrate", "10080000");
        Dispatch("ab", "448000");
        Dispatch("ar", "48000");
        monoToStereo();
        assumeAspect("16:9");
    } else if (type == "dv" || type == "dv50") {
        Dispatch("f", "dv");
        Dispatch("s", pal ? "720x576" : "720x480");
        // dv50 uses 4:2:2 for every norm; plain DV uses 4:2:0 for PAL and 4:1:1 otherwise.
        Dispatch("pix_fmt", type == "dv50" ? "yuv422p" : (pal ? "yuv420p" : "yuv411p"));
        Dispatch("r", rate);
        Dispatch("ar", "48000");
        Dispatch("ac", "2");
    } else {
        // Reached only after DetectNorm, which may already have thrown or logged.
        throw FFmpegException("Unknown target type");
    }
}
