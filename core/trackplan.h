// Which streams of a source go into an output that keeps every track: the
// picture, every audio track and every subtitle track the container can
// carry (text subtitles it cannot carry as they are become its own text
// codec), or, for a stream copy, every stream as it is.
#pragma once

#include <string>
#include <vector>

struct AVOutputFormat;

// A stream of the source, as the probe found it.
struct TSourceStream {
    int Index = 0;
    int Type = -1;                // AVMediaType
    int CodecId = 0;              // AVCodecID
    bool AttachedPicture = false; // a cover picture, not a movie
};

struct TPlannedSubtitle {
    int Index = 0;
    std::string Codec; // "copy", or the encoder that converts it
};

// The output's streams in the order they are created: pictures, sound,
// subtitles; each names its source stream.
struct TTrackPlan {
    std::vector<int> Video;
    std::vector<int> Audio;
    std::vector<TPlannedSubtitle> Subtitles;
    std::vector<int> Dropped; // source streams the container cannot carry
};

// Keeping the tracks of a conversion: the source's stream `bestVideo` (-1:
// none), every audio track, and every subtitle track `muxer` carries.
TTrackPlan PlanKeptTracks(const std::vector<TSourceStream>& streams, int bestVideo,
                          const AVOutputFormat* muxer);

// Copying every stream: every picture (cover pictures aside) and sound
// stream, and the subtitles as above; `Dropped` names the pictures and
// sounds `muxer` cannot carry.
TTrackPlan PlanCopiedTracks(const std::vector<TSourceStream>& streams, const AVOutputFormat* muxer);
