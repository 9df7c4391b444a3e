// Owners of the media libraries' handles: one deleter per kind of handle and
// a std::unique_ptr alias for each, so that every path out of a function
// frees what it allocated, and every part of the program frees a kind of
// handle the same way. Each deleter calls the library through the bound
// pointers (av::...); a null handle is never passed to a deleter.
//
// The codec lock: opening a codec (avcodec_open2) and closing one are
// serialised by CodecLock() throughout the program, and freeing a codec
// context closes its codec. So CodecContextFree frees a context whose codec
// is open under CodecLock(), as it was opened; a context never opened (an
// option holder, a description, settings not yet opened) closes nothing and
// is freed without the lock, so that threads which never open a codec (the
// main thread among them) never wait for it. Never free or reset an opened
// CodecContextPtr while holding CodecLock(): the lock is not recursive.
#pragma once

#include <memory>

struct AVAudioFifo;
struct AVBSFContext;
struct AVCodecContext;
struct AVDictionary;
struct AVFilterGraph;
struct AVFilterInOut;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

struct FrameFree {
    void operator()(AVFrame* frame) const;
};
struct PacketFree {
    void operator()(AVPacket* packet) const;
};
// Takes CodecLock() when the codec is open (see above).
struct CodecContextFree {
    void operator()(AVCodecContext* context) const;
};
// A format context from avformat_alloc_context that was never opened.
struct FormatContextFree {
    void operator()(AVFormatContext* context) const;
};
// A demuxer opened with OpenMediaInput; closed with CloseMediaInput.
struct InputContextFree {
    void operator()(AVFormatContext* context) const;
};
// A muxer context, with or without its file opened by OpenMediaOutput;
// closed with CloseMediaOutput (which also frees a context never opened).
struct OutputContextFree {
    void operator()(AVFormatContext* context) const;
};
struct DictionaryFree {
    void operator()(AVDictionary* dictionary) const;
};
struct BsfFree {
    void operator()(AVBSFContext* context) const;
};
struct SwsFree {
    void operator()(SwsContext* context) const;
};
struct SwrFree {
    void operator()(SwrContext* context) const;
};
struct FilterGraphFree {
    void operator()(AVFilterGraph* graph) const;
};
struct FilterInOutFree {
    void operator()(AVFilterInOut* inout) const;
};
struct AudioFifoFree {
    void operator()(AVAudioFifo* fifo) const;
};

using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using InputContextPtr = std::unique_ptr<AVFormatContext, InputContextFree>;
using OutputContextPtr = std::unique_ptr<AVFormatContext, OutputContextFree>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryFree>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphFree>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, FilterInOutFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;
