// The transcoder: turns a task's opened inputs and outputs into a plan of
// stream records, runs the packet loop over it and tears it down again.
//
// The stages live in one file each: transcodesetup.cpp (records, binding,
// codec opening, headers, tear-down), transcodeloop.cpp (input choice,
// packet reading, decoding, stream copy, draining, trailers),
// videoout.cpp and audioout.cpp (frames into encoders), report.cpp (status
// line and summary). Everything runs in the thread that calls Run().
#pragma once

#include "ffmpegtask.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

struct AVAudioFifo;
struct AVFrame;
struct AVPacket;
struct AVSubtitle;
struct SwrContext;
struct SwsContext;

struct TFrameDeleter {
    void operator()(AVFrame* frame) const;
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
struct TPacketDeleter {
    void operator()(AVPacket* packet) const;
};
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
struct TSwsDeleter {
    void operator()(SwsContext* context) const;
};
using TSwsPtr = std::unique_ptr<SwsContext, TSwsDeleter>;
struct TSwrDeleter {
    void operator()(SwrContext* context) const;
};
using TSwrPtr = std::unique_ptr<SwrContext, TSwrDeleter>;
struct TAudioFifoDeleter {
    void operator()(AVAudioFifo* fifo) const;
};
using TAudioFifoPtr = std::unique_ptr<AVAudioFifo, TAudioFifoDeleter>;

// One demuxed stream of an input, as the loop sees it.
struct TTranscodeInput {
    int FileIndex = 0;
    int StreamIndex = 0;
    AVStream* Stream = nullptr;
    TInputStream* Record = nullptr; // the input's stream record (decoder settings)
    bool Discard = true;            // no output stream uses it
    bool DecodingNeeded = false;
    bool DecoderOpen = false;
    bool Drained = false;
    int64_t NextPts = AV_NOPTS_VALUE; // microseconds, expected time of the next frame
    int64_t Pts = 0;                  // microseconds, time of the current frame
    bool IsStart = true;
    bool PastRecordingTime = false;
    std::vector<int> Outputs; // indexes of the output streams fed by this stream

    AVCodecContext* Decoder() const { return Record ? Record->Decoder.get() : nullptr; }
};

// One muxed stream of an output, bound to exactly one input stream.
struct TTranscodeOutput {
    int FileIndex = 0;
    int StreamIndex = 0;
    int SourceIndex = 0; // index of the bound TTranscodeInput
    int SyncIndex = 0;   // the input stream it keeps time against
    AVStream* Stream = nullptr;
    TOutputStream* Record = nullptr; // the output's stream record (encoder settings)
    bool EncodingNeeded = false;
    bool EncoderOpen = false;
    bool Active = true;
    int FrameNumber = 0;              // frames (video) or packets written
    int64_t SyncPts = 0;              // next frame's time in encoder ticks
    bool SyncPtsSet = false;          // audio: the first samples fixed the clock
    int64_t LastPts = AV_NOPTS_VALUE; // last written pts in the stream's time base
    bool WroteAny = false;
    float Quality = -1.0f; // quantiser of the last encoded picture

    // ---- pictures ----
    bool VideoCrop = false;
    int TopBand = 0, BottomBand = 0, LeftBand = 0, RightBand = 0;
    int ResampleWidth = 0, ResampleHeight = 0, ResamplePixFmt = AV_PIX_FMT_NONE;
    TSwsPtr Scaler;
    TFramePtr Scaled; // target of scaling, in the encoder's size and format

    // ---- sound ----
    TSwrPtr Resampler;
    int ResamplerInFormat = -1; // the decoded format the resampler was made for
    int ResamplerInRate = 0;
    AVChannelLayout ResamplerInLayout{};
    TAudioFifoPtr Fifo;
    TFramePtr AudioFrame; // one encoder frame taken from the FIFO
    TFramePtr Converted;  // resampler output, reused while large enough

    AVCodecContext* Encoder() const { return Record->Codec.get(); }
};

class TTranscoder {
public:
    explicit TTranscoder(TCustomFFmpeg& task);
    ~TTranscoder(); // tear-down: closes every codec and frees every state
    TTranscoder(const TTranscoder&) = delete;
    TTranscoder& operator=(const TTranscoder&) = delete;

    // Set-up, loop, draining, trailers and final report. Throws
    // FFmpegException; the tear-down runs whatever happened. Returns true
    // when the loop ended by itself, false after a stop request.
    bool Run();

    // Byte counters for the summary.
    int64_t VideoBytes = 0;
    int64_t AudioBytes = 0;
    int64_t SubtitleBytes = 0;
    int64_t GlobalHeaderBytes = 0;
    int DupFrames = 0;
    int DropFrames = 0;

private:
    // ---- set-up (transcodesetup.cpp) ----
    void Setup();
    void RefuseMissingFeatures();
    void CreateInputRecords();
    void CreateOutputRecords();
    int FindSource(const TTranscodeOutput& ost, int mapIndex);
    void PrepareStream(TTranscodeOutput& ost);
    void PrepareCopy(TTranscodeOutput& ost, TTranscodeInput& ist);
    void PrepareEncoding(TTranscodeOutput& ost, TTranscodeInput& ist);
    void OpenEncoders();
    void OpenDecoders();
    void InitBitstreamFilters(TTranscodeOutput& ost);
    void WriteHeaders();
    void LogMapping();
    void TearDown();
    [[noreturn]] void Fail(const std::string& message);

    // ---- loop (transcodeloop.cpp) ----
    void Loop();
    int ChooseInput();
    void AfterLoop();
    void HandlePacket(int fileIndex, AVPacket* packet);
    int ProcessPacket(TTranscodeInput& ist, AVPacket* packet);
    void KeepRealTime(const TTranscodeInput& ist);
    int DecodePacket(TTranscodeInput& ist, const AVPacket* packet);
    void HandleFrame(TTranscodeInput& ist, AVFrame* frame);
    void CopyPacket(TTranscodeOutput& ost, TTranscodeInput& ist, const AVPacket* packet);
    void DecodeSubtitle(TTranscodeInput& ist, const AVPacket* packet);
    void FlushEncoder(TTranscodeOutput& ost);
    // Sends a frame (or null to drain) and writes what comes out.
    void Encode(TTranscodeOutput& ost, const AVFrame* frame);
    void WritePacket(TTranscodeOutput& ost, AVPacket* packet);
    void Mux(TTranscodeOutput& ost, AVPacket* packet);
    bool RecordingTimeSet() const;

    // ---- outputs (videoout.cpp, audioout.cpp) ----
    void VideoOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame);
    AVFrame* ScaleFrame(TTranscodeOutput& ost, AVFrame* frame);
    void AudioOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame);
    void SetUpResampler(TTranscodeOutput& ost, const AVFrame* frame);
    void EncodeAudioFifo(TTranscodeOutput& ost, bool final);
    void SubtitleOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVSubtitle* subtitle,
                     int64_t pts);
    double SyncSourceTime(const TTranscodeOutput& ost) const;

    // ---- report (report.cpp) ----
    void Report(bool last, int inputIndex);

    TCustomFFmpeg& task_;
    const TTaskSettings& s_;
    std::vector<TTranscodeInput> ists_;
    std::vector<TTranscodeOutput> osts_;
    std::vector<int> fileFirstStream_; // first input-stream record of each input
    std::vector<bool> inputEnded_;
    std::vector<bool> inputNoPacket_;
    int64_t loopStart_ = 0;  // microseconds, monotonic
    int64_t lastReport_ = 0; // microseconds
    TFramePtr decoded_;
    TPacketPtr encoded_;
    std::vector<uint8_t> subtitleBuffer_;
    bool headersWritten_ = false;
};
