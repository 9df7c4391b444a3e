// Owning handles for the library objects the player creates, so that every
// path out of a function frees what it opened.
#pragma once

#include "ffapi.h"
#include "ffloader.h"

#include <memory>
#include <mutex>

namespace player {

struct FrameFree {
    void operator()(AVFrame* f) const { av::av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av::av_packet_free(&p); }
};
struct FilterGraphFree {
    void operator()(AVFilterGraph* g) const { av::avfilter_graph_free(&g); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { av::swr_free(&s); }
};
// Codec contexts are opened and freed under CodecLock().
struct CodecContextFree {
    void operator()(AVCodecContext* c) const {
        std::lock_guard lock(CodecLock());
        av::avcodec_free_context(&c);
    }
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

} // namespace player
