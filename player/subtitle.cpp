// The subtitle thread: decodes bitmap subtitles into a four-entry queue, with
// their palettes turned from RGBA into YUVA for blending into the picture.
#include "playback.h"

namespace player {

uint32_t RgbaToYuva(uint32_t rgba) {
    const int a = static_cast<int>((rgba >> 24) & 0xff);
    const int r = static_cast<int>((rgba >> 16) & 0xff);
    const int g = static_cast<int>((rgba >> 8) & 0xff);
    const int b = static_cast<int>(rgba & 0xff);
    // 10-bit fixed point; >> on a negative value rounds toward minus infinity.
    const int y = (263 * r + 517 * g + 101 * b + 16896) >> 10;
    const int u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
    const int v = ((450 * r - 377 * g - 74 * b + 511) >> 10) + 128;
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(y) << 16 |
           static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v);
}

void TPlayback::SubtitleThread() {
    AVCodecContext* codec = subtitleCodec_.get();
    const AVRational timeBase = subtitleStream_->time_base;
    for (;;) {
        while (paused_ && !subtitleq_.Aborted() && !pausedAtSeek_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        PacketPtr packet;
        if (subtitleq_.Get(packet, true) < 0)
            break;
        if (IsFlushPacket(packet.get())) {
            av::avcodec_flush_buffers(codec);
            continue;
        }
        {
            std::unique_lock lock(subtitleMutex_);
            subtitleCond_.wait(lock, [this] {
                return subtitleSize_ < kSubtitleQueueSize || subtitleq_.Aborted();
            });
        }
        if (subtitleq_.Aborted())
            break;
        // The write slot is outside the queued range, so the event loop does
        // not look at it until it is queued below.
        TSubtitleSlot& slot = subtitles_[static_cast<size_t>(subtitleWrite_)];
        int got = 0;
        if (av::avcodec_decode_subtitle2(codec, &slot.Sub, &got, packet.get()) < 0 || !got) {
            av::avsubtitle_free(&slot.Sub);
            continue;
        }
        if (slot.Sub.format != 0) { // text subtitles are not drawn
            av::avsubtitle_free(&slot.Sub);
            continue;
        }
        slot.Pts =
            packet->pts != AV_NOPTS_VALUE ? static_cast<double>(packet->pts) * av_q2d(timeBase) : 0;
        for (unsigned i = 0; i < slot.Sub.num_rects; ++i) {
            AVSubtitleRect* rect = slot.Sub.rects[i];
            uint32_t* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
            for (int j = 0; palette && j < rect->nb_colors; ++j)
                palette[j] = RgbaToYuva(palette[j]);
        }
        std::lock_guard lock(subtitleMutex_);
        subtitleWrite_ = (subtitleWrite_ + 1) % kSubtitleQueueSize;
        ++subtitleSize_;
    }
}

// The event loop drops expired subtitles (all of them once the stream has
// been closed).
void TPlayback::PruneSubtitles(double videoPts) {
    if (!HasSubtitles())
        return;
    std::lock_guard lock(subtitleMutex_);
    if (subtitleStreamChanged_) {
        while (subtitleSize_ > 0) {
            av::avsubtitle_free(&subtitles_[static_cast<size_t>(subtitleRead_)].Sub);
            subtitleRead_ = (subtitleRead_ + 1) % kSubtitleQueueSize;
            --subtitleSize_;
        }
        subtitleStreamChanged_ = false;
    } else if (subtitleSize_ > 0) {
        TSubtitleSlot& oldest = subtitles_[static_cast<size_t>(subtitleRead_)];
        const TSubtitleSlot* next =
            subtitleSize_ > 1
                ? &subtitles_[static_cast<size_t>((subtitleRead_ + 1) % kSubtitleQueueSize)]
                : nullptr;
        if (!SubtitleExpired(oldest, next, videoPts))
            return;
        av::avsubtitle_free(&oldest.Sub);
        subtitleRead_ = (subtitleRead_ + 1) % kSubtitleQueueSize;
        --subtitleSize_;
    }
    subtitleCond_.notify_all();
}

TSubtitleSlot* TPlayback::OldestSubtitle() {
    std::lock_guard lock(subtitleMutex_);
    return subtitleSize_ > 0 ? &subtitles_[static_cast<size_t>(subtitleRead_)] : nullptr;
}

// At close: every slot, queued or not (a freed subtitle is all zero).
void TPlayback::FreeSubtitles() {
    std::lock_guard lock(subtitleMutex_);
    for (TSubtitleSlot& slot : subtitles_)
        av::avsubtitle_free(&slot.Sub);
    subtitleSize_ = subtitleRead_ = subtitleWrite_ = 0;
}

} // namespace player
