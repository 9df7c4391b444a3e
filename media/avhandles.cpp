/*
 * Each deleter of avhandles.h is one call to the matching library free function through the bound
 * av:: pointers. Where the library takes a pointer to the pointer, the deleter passes the address
 * of its own parameter, so only that copy gets nulled.
 */
#include "avhandles.h"

#include "ffapi.h"
#include "ffloader.h"
#include "unicodefile.h"

#include <mutex>

void FrameFree::operator()(AVFrame* frame) const {
    av::av_frame_free(&frame);
}

void PacketFree::operator()(AVPacket* packet) const {
    av::av_packet_free(&packet);
}

void CodecContextFree::operator()(AVCodecContext* context) const {
    // Whether the codec is open decides if freeing closes a codec, and so whether CodecLock() is
    // needed.
    if (!av::avcodec_is_open(context)) {
        av::avcodec_free_context(&context);
        return;
    }
    std::lock_guard lock(CodecLock());
    av::avcodec_free_context(&context);
}

void FormatContextFree::operator()(AVFormatContext* context) const {
    av::avformat_free_context(context);
}

void InputContextFree::operator()(AVFormatContext* context) const {
    CloseMediaInput(&context);
}

void OutputContextFree::operator()(AVFormatContext* context) const {
    CloseMediaOutput(&context);
}

void DictionaryFree::operator()(AVDictionary* dictionary) const {
    av::av_dict_free(&dictionary);
}

void BsfFree::operator()(AVBSFContext* context) const {
    av::av_bsf_free(&context);
}

void SwsFree::operator()(SwsContext* context) const {
    // sws_freeContext and av_audio_fifo_free take the pointer itself rather than its address.
    av::sws_freeContext(context);
}

void SwrFree::operator()(SwrContext* context) const {
    av::swr_free(&context);
}

void FilterGraphFree::operator()(AVFilterGraph* graph) const {
    av::avfilter_graph_free(&graph);
}

void FilterInOutFree::operator()(AVFilterInOut* inout) const {
    av::avfilter_inout_free(&inout);
}

void AudioFifoFree::operator()(AVAudioFifo* fifo) const {
    av::av_audio_fifo_free(fifo);
}
