/*
 * Decides which source streams an output gets, and how each is handled. Both plans fill separate
 * lists for video, audio and subtitles. PlanSubtitles, shared by both, copies a subtitle the
 * container takes as it is, converts a text subtitle to the first text encoder the container can
 * carry, and drops the rest. Whether a container carries a codec is asked through
 * avformat_query_codec at normal compliance.
 */
#include "trackplan.h"

#include "ffapi.h"

namespace {

// Only an answer of 1 counts; 0 and negative answers both make a codec count as not carried.
bool Carries(const AVOutputFormat* muxer, int codecId) {
    return av::avformat_query_codec(muxer, static_cast<AVCodecID>(codecId), FF_COMPLIANCE_NORMAL) ==
           1;
}

bool IsTextSubtitle(int codecId) {
    const AVCodecDescriptor* d = av::avcodec_descriptor_get(static_cast<AVCodecID>(codecId));
    return d != nullptr && (d->props & AV_CODEC_PROP_TEXT_SUB) != 0;
}

// The text subtitle encoder whose codec the container carries (Matroska:
// ASS, MP4: mov_text, WebM: WebVTT); empty when there is none.
std::string TextSubtitleEncoder(const AVOutputFormat* muxer) {
    // The first name in this order that has an encoder whose codec the container takes wins.
    for (const char* name : {"ass", "mov_text", "webvtt", "subrip"}) {
        const AVCodec* encoder = av::avcodec_find_encoder_by_name(name);
        if (encoder != nullptr && Carries(muxer, encoder->id))
            return name;
    }
    return {};
}

// The subtitle tracks `muxer` carries: copied when it takes their codec,
// converted when they are text.
void PlanSubtitles(const std::vector<TSourceStream>& streams, const AVOutputFormat* muxer,
                   TTrackPlan& plan) {
    const std::string textEncoder = TextSubtitleEncoder(muxer);
    for (const TSourceStream& s : streams) {
        if (s.Type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        if (Carries(muxer, s.CodecId))
            plan.Subtitles.push_back({s.Index, "copy"});
        else if (IsTextSubtitle(s.CodecId) && !textEncoder.empty())
            plan.Subtitles.push_back({s.Index, textEncoder});
        else
            plan.Dropped.push_back(s.Index);
    }
}

} // namespace

TTrackPlan PlanKeptTracks(const std::vector<TSourceStream>& streams, int bestVideo,
                          const AVOutputFormat* muxer) {
    TTrackPlan plan;
    // Audio tracks are listed here without asking the container.
    if (bestVideo >= 0)
        plan.Video.push_back(bestVideo);
    for (const TSourceStream& s : streams)
        if (s.Type == AVMEDIA_TYPE_AUDIO)
            plan.Audio.push_back(s.Index);
    PlanSubtitles(streams, muxer, plan);
    return plan;
}

TTrackPlan PlanCopiedTracks(const std::vector<TSourceStream>& streams,
                            const AVOutputFormat* muxer) {
    TTrackPlan plan;
    for (const TSourceStream& s : streams) {
        // Lets through only video that is not a cover picture, and audio. Cover pictures and other
        // stream types are skipped and do not appear in Dropped.
        if ((s.Type != AVMEDIA_TYPE_VIDEO || s.AttachedPicture) && s.Type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (!Carries(muxer, s.CodecId))
            plan.Dropped.push_back(s.Index);
        else
            (s.Type == AVMEDIA_TYPE_VIDEO ? plan.Video : plan.Audio).push_back(s.Index);
    }
    PlanSubtitles(streams, muxer, plan);
    return plan;
}
