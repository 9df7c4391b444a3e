// Video filter graphs: pictures of an output stream go through libavfilter
// when the user gave a filter description ("vf"); that graph also does the
// stream's cropping and scaling. Deinterlacing has a graph per input
// stream, ahead of the hooks.
#include "ffapi.h"
#include "transcoder.h"
#include "utils.h"

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Creates filter `name` with `args` in `graph` and links `*last` to it.
int AddFilter(AVFilterGraph* graph, AVFilterContext** last, const char* name,
              const std::string& args) {
    AVFilterContext* filter = nullptr;
    int ret = av::avfilter_graph_create_filter(&filter, av::avfilter_get_by_name(name), name,
                                               args.c_str(), nullptr, graph);
    if (ret >= 0)
        ret = av::avfilter_link(*last, 0, filter, 0);
    if (ret >= 0)
        *last = filter;
    return ret;
}

// Keeps the first failure among the steps that build a filter graph.
class TGraphFailure {
public:
    // True when `ret` is a success; else the failure of `what` is kept,
    // unless an earlier one was.
    bool Check(int ret, const char* what) {
        if (ret < 0 && text_.empty())
            text_ = ErrorText(what, ret);
        return ret >= 0;
    }
    std::string Message() const {
        return text_.empty() ? "Error opening filters!" : "Error opening filters: " + text_;
    }

private:
    std::string text_;
};

// The graph's two ends: a source that takes the decoder's pictures and a
// sink that gives the encoder's pixel format.
bool CreateEnds(AVFilterGraph* graph, TTranscodeOutput& ost, const AVCodecContext* dec,
                AVRational timeBase, AVPixelFormat encoderFormat, TGraphFailure& failure) {
    AVRational aspect = dec->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = AVRational{0, 1};
    const std::string sourceArgs = FormatText(
        "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", dec->width, dec->height,
        static_cast<int>(dec->pix_fmt), timeBase.num, timeBase.den, aspect.num, aspect.den);
    bool ok = failure.Check(
        av::avfilter_graph_create_filter(&ost.FilterSource, av::avfilter_get_by_name("buffer"),
                                         "src", sourceArgs.c_str(), nullptr, graph),
        "buffer");
    ost.FilterSink =
        av::avfilter_graph_alloc_filter(graph, av::avfilter_get_by_name("buffersink"), "out");
    ok = ok && failure.Check(ost.FilterSink ? 0 : AVERROR(ENOMEM), "buffersink");
    if (!ok)
        return false;
    const AVPixelFormat formats[] = {encoderFormat, AV_PIX_FMT_NONE};
    return failure.Check(av::av_opt_set_bin(ost.FilterSink, "pix_fmts",
                                            reinterpret_cast<const uint8_t*>(formats),
                                            sizeof(formats[0]), AV_OPT_SEARCH_CHILDREN),
                         "buffersink") &&
           failure.Check(av::avfilter_init_str(ost.FilterSink, nullptr), "buffersink");
}

// The stream's cropping and the scaling to the encoder's size, after
// `*last` (which moves on to the last filter added). Scalers the graph
// inserts itself (pixel format changes) use the same flags.
bool AddCropAndScale(AVFilterGraph* graph, const TTranscodeOutput& ost, const AVCodecContext* enc,
                     int scalerFlags, AVFilterContext** last, TGraphFailure& failure) {
    if (ost.VideoCrop &&
        !failure.Check(AddFilter(graph, last, "crop",
                                 FormatText("w=%d:h=%d:x=%d:y=%d", ost.ResampleWidth,
                                            ost.ResampleHeight, ost.LeftBand, ost.TopBand)),
                       "crop"))
        return false;
    if ((ost.ResampleWidth != enc->width || ost.ResampleHeight != enc->height) &&
        !failure.Check(AddFilter(graph, last, "scale",
                                 FormatText("w=%d:h=%d:flags=0x%X", enc->width, enc->height,
                                            static_cast<unsigned>(scalerFlags))),
                       "scale"))
        return false;
    graph->scale_sws_opts =
        av::av_strdup(FormatText("flags=0x%X", static_cast<unsigned>(scalerFlags)).c_str());
    return true;
}

// Links `last` to the sink through the user's filter description, which
// reads from "in" (`last`) and writes to "out" (the sink); without one,
// directly.
bool LinkToSink(AVFilterGraph* graph, AVFilterContext* last, AVFilterContext* sink,
                const std::string& description, TGraphFailure& failure) {
    if (description.empty())
        return failure.Check(av::avfilter_link(last, 0, sink, 0), "buffersink");
    FilterInOutPtr outputs(av::avfilter_inout_alloc());
    FilterInOutPtr inputs(av::avfilter_inout_alloc());
    if (!failure.Check(outputs && inputs ? 0 : AVERROR(ENOMEM), "avfilter_inout_alloc"))
        return false;
    outputs->name = av::av_strdup("in");
    outputs->filter_ctx = last;
    inputs->name = av::av_strdup("out");
    inputs->filter_ctx = sink;
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int ret = av::avfilter_graph_parse_ptr(graph, description.c_str(), &in, &out, nullptr);
    av::avfilter_inout_free(&in);
    av::avfilter_inout_free(&out);
    return failure.Check(ret, description.c_str());
}

// The encoder takes the size and pixel aspect of the configured graph's
// pictures.
void TakeSinkGeometry(TTranscodeOutput& ost) {
    AVCodecContext* enc = ost.Encoder();
    enc->width = av::av_buffersink_get_w(ost.FilterSink);
    enc->height = av::av_buffersink_get_h(ost.FilterSink);
    const AVRational sinkAspect = av::av_buffersink_get_sample_aspect_ratio(ost.FilterSink);
    if (sinkAspect.num > 0 && sinkAspect.den > 0)
        enc->sample_aspect_ratio = ost.Stream->sample_aspect_ratio = sinkAspect;
}

} // namespace

void TTranscoder::ConfigureFilters(TTranscodeOutput& ost, TTranscodeInput& ist) {
    AVCodecContext* enc = ost.Encoder();
    ost.Graph.reset(av::avfilter_graph_alloc());
    AVFilterGraph* graph = ost.Graph.get();
    if (!graph)
        throw FFmpegException("Error opening filters: Not enough memory");
    TGraphFailure failure;
    bool ok = CreateEnds(graph, ost, ist.Decoder(), ist.Stream->time_base, enc->pix_fmt, failure);
    AVFilterContext* last = ost.FilterSource;
    ok = ok && AddCropAndScale(graph, ost, enc, scalerFlags_, &last, failure) &&
         LinkToSink(graph, last, ost.FilterSink, settings_.VideoFilters, failure) &&
         failure.Check(av::avfilter_graph_config(graph, nullptr), "avfilter_graph_config");
    if (!ok) {
        ost.Graph.reset();
        ost.FilterSource = ost.FilterSink = nullptr;
        throw FFmpegException(failure.Message());
    }
    TakeSinkGeometry(ost);
    ost.Filtered.reset(av::av_frame_alloc());
    if (!ost.Filtered)
        throw FFmpegException("Error opening filters: Not enough memory");
}

bool TTranscoder::ConfigureDeinterlacer(TTranscodeInput& ist, const AVFrame* frame) {
    ist.DeinterlaceSource = ist.DeinterlaceSink = nullptr;
    ist.Deinterlacer.reset(av::avfilter_graph_alloc());
    AVFilterGraph* graph = ist.Deinterlacer.get();
    if (!graph)
        return false;
    AVRational aspect = frame->sample_aspect_ratio;
    if (aspect.num <= 0 || aspect.den <= 0)
        aspect = AVRational{0, 1};
    const std::string sourceArgs =
        FormatText("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", frame->width,
                   frame->height, frame->format, AV_TIME_BASE, aspect.num, aspect.den);
    bool ok =
        av::avfilter_graph_create_filter(&ist.DeinterlaceSource, av::avfilter_get_by_name("buffer"),
                                         "src", sourceArgs.c_str(), nullptr, graph) >= 0;
    ist.DeinterlaceSink =
        ok ? av::avfilter_graph_alloc_filter(graph, av::avfilter_get_by_name("buffersink"), "out")
           : nullptr;
    if (ist.DeinterlaceSink) {
        // The pictures keep their format for the hooks and the outputs.
        const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(frame->format),
                                         AV_PIX_FMT_NONE};
        ok = av::av_opt_set_bin(ist.DeinterlaceSink, "pix_fmts",
                                reinterpret_cast<const uint8_t*>(formats), sizeof(formats[0]),
                                AV_OPT_SEARCH_CHILDREN) >= 0 &&
             av::avfilter_init_str(ist.DeinterlaceSink, nullptr) >= 0;
    } else {
        ok = false;
    }
    AVFilterContext* last = ist.DeinterlaceSource;
    ok = ok && AddFilter(graph, &last, "yadif", "mode=send_frame:deint=all") >= 0 &&
         av::avfilter_link(last, 0, ist.DeinterlaceSink, 0) >= 0 &&
         av::avfilter_graph_config(graph, nullptr) >= 0;
    ist.Deinterlaced.reset(ok ? av::av_frame_alloc() : nullptr);
    if (!ok || !ist.Deinterlaced) {
        ist.DeinterlaceSource = ist.DeinterlaceSink = nullptr;
        ist.Deinterlacer.reset();
        return false;
    }
    ist.DeinterlaceWidth = frame->width;
    ist.DeinterlaceHeight = frame->height;
    ist.DeinterlaceFormat = frame->format;
    return true;
}

void TTranscoder::FilterVideo(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame) {
    int ret = av::av_buffersrc_add_frame_flags(ost.FilterSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
        const std::string text = ErrorText("Error while feeding the filter graph", ret);
        if (settings_.ExitOnError)
            throw FFmpegException(text);
        FFLogger().Log(&task_, llError, text);
        return;
    }
    const AVRational timeBase = av::av_buffersink_get_time_base(ost.FilterSink);
    while (!task_.StopRequested() || !frame) {
        AVFrame* filtered = ost.Filtered.get();
        ret = av::av_buffersink_get_frame(ost.FilterSink, filtered);
        if (ret < 0)
            break;
        // The filtered picture's own time (filters may shift or re-time
        // pictures); the source's when it has none.
        double syncTime = SyncSourceTime(ost);
        if (filtered->pts != AV_NOPTS_VALUE && ost.SyncIndex == ost.SourceIndex)
            syncTime =
                static_cast<double>(av::av_rescale_q(filtered->pts, timeBase, kMicroseconds) -
                                    settings_.StartTime) /
                AV_TIME_BASE;
        EmitVideo(ost, ist, filtered, syncTime);
        av::av_frame_unref(filtered);
    }
}
