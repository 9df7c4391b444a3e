// The transcoder: turns a task's opened inputs and outputs into a plan of
// stream records, runs the packet loop over it and tears it down again.
//
// The stages live in one file each: transcodesetup.cpp (records, binding,
// codec opening, headers, tear-down), transcodeloop.cpp (input choice,
// packet reading, decoding, stream copy, draining, trailers),
// videoout.cpp and audioout.cpp (frames into encoders), report.cpp (status
// line and summary). Everything runs in the thread that calls Run().
#pragma once

#include "avhandles.h"
#include "ffmpegtask.h"
#include "picture.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

struct AVAudioFifo;
struct AVFilterContext;
struct AVFilterGraph;
struct AVChapter;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
struct AVSubtitle;
struct SwrContext;
struct SwsContext;

struct TFileCloser {
    void operator()(FILE* file) const;
};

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
    bool MultiFrameWarned = false; // "Multiple frames in a packet" was logged
    std::vector<int> Outputs;      // indexes of the output streams fed by this stream
    // "sameq": quantiser of the last decoded picture in MPEG qscale units,
    // 0 when the decoder does not tell.
    float Quality = 0.0f;

    // ---- deinterlacing (before the hooks and every output) ----
    FilterGraphPtr Deinterlacer;                  // buffer -> yadif -> buffersink
    AVFilterContext* DeinterlaceSource = nullptr; // owned by Deinterlacer
    AVFilterContext* DeinterlaceSink = nullptr;   // owned by Deinterlacer
    FramePtr Deinterlaced;                        // a picture taken from the sink
    int DeinterlaceWidth = 0, DeinterlaceHeight = 0, DeinterlaceFormat = AV_PIX_FMT_NONE;
    bool DeinterlaceFailed = false; // the graph could not be built: pictures pass as decoded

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
    bool FramesSent = false;          // the encoder has had a frame
    int64_t SyncPts = 0;              // next frame's time in encoder ticks
    bool SyncPtsSet = false;          // audio: the first samples fixed the clock
    int64_t LastPts = AV_NOPTS_VALUE; // last written pts in the stream's time base
    bool WroteAny = false;
    float Quality = -1.0f;   // quantiser of the last encoded picture
    int PictureType = 0;     // AVPictureType of the last encoded picture
    uint64_t Errors[3] = {}; // squared errors of its planes (PSNR on)

    // ---- pictures ----
    bool VideoCrop = false;
    int TopBand = 0, BottomBand = 0, LeftBand = 0, RightBand = 0;
    // The bands as given and the decoder's picture size they were given
    // for: a picture of another size gets bands in proportion.
    int FirstTopBand = 0, FirstBottomBand = 0, FirstLeftBand = 0, FirstRightBand = 0;
    int FullWidth = 0, FullHeight = 0;
    int ResampleWidth = 0, ResampleHeight = 0, ResamplePixFmt = AV_PIX_FMT_NONE;
    SwsPtr Scaler;
    FramePtr Scaled;                         // target of scaling, in the encoder's size and format
    FilterGraphPtr Graph;                    // "vf"; crops and scales instead of the above
    AVFilterContext* FilterSource = nullptr; // owned by Graph
    AVFilterContext* FilterSink = nullptr;   // owned by Graph
    FramePtr Filtered;                       // a picture taken from the sink
    std::unique_ptr<FILE, TFileCloser> PassLog; // first-pass statistics

    // ---- sound ----
    SwrPtr Resampler;
    int ResamplerInFormat = -1; // the decoded format the resampler was made for
    int ResamplerInRate = 0;
    AVChannelLayout ResamplerInLayout{};
    AudioFifoPtr Fifo;
    FramePtr AudioFrame; // one encoder frame taken from the FIFO
    FramePtr Converted;  // resampler output, reused while large enough

    // ---- subtitles ----
    // DVB: when the page shown last is due to be cleared (stream time
    // base), unless a later page replaces it first.
    int64_t SubtitleClearPts = AV_NOPTS_VALUE;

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
    // The counts changed since the last status line went to the log.
    bool DupDropChanged = false;

private:
    // ---- set-up (transcodesetup.cpp) ----
    void Setup();
    void ReadScalerFlags();
    void CreateInputRecords();
    void CreateOutputRecords();
    int FindSource(const TTranscodeOutput& ost, int mapIndex);
    void PrepareStream(TTranscodeOutput& ost);
    void PrepareCopy(TTranscodeOutput& ost, TTranscodeInput& ist);
    void PrepareEncoding(TTranscodeOutput& ost, TTranscodeInput& ist);
    bool Joined(const TTranscodeOutput& ost) const;
    void OpenEncoders();
    void OpenDecoders();
    void OpenDecoder(TTranscodeInput& ist);
    void TakeSubtitleHeader(TTranscodeOutput& ost);
    void InitBitstreamFilters(TTranscodeOutput& ost);
    void WarnUnusedOptions(const TTranscodeOutput& ost, const AVDictionary* left);
    void MapMetadata();
    void CopyChapters();
    void AddChapter(AVFormatContext* out, const AVChapter* from, int64_t start, int64_t end);
    void WriteHeaders();
    void LogSessionDescription();
    void LogMapping();
    void TearDown();
    // Options the libraries at hand no longer act on, logged once per output.
    void LogIgnoredOptions();
    // Stream copy: the time base the muxer is offered for a copied stream.
    AVRational CopyTimeBase(const TTranscodeInput& ist) const;
    [[noreturn]] void Fail(const std::string& message);

    // ---- loop (transcodeloop.cpp) ----
    void Loop();
    int ChooseInput();
    bool RestartInput(int file);
    bool NextJoinGroup(int file);
    void CorrectDiscontinuity(TInputFile& input, TTranscodeInput& ist, AVPacket* packet);
    void AfterLoop();
    // Why an output that ended without a single packet got none.
    std::string NothingWrittenReason() const;
    void HandlePacket(int fileIndex, AVPacket* packet);
    int ProcessPacket(TTranscodeInput& ist, AVPacket* packet);
    void KeepRealTime(const TTranscodeInput& ist);
    int DecodePacket(TTranscodeInput& ist, const AVPacket* packet);
    void HandleFrame(TTranscodeInput& ist, AVFrame* frame);
    // A decoded (and deinterlaced) picture or block of samples at ist.Pts
    // into every output stream it feeds.
    void OutputFrame(TTranscodeInput& ist, AVFrame* frame);
    // "dump": the packet (and with "hex" its bytes) to the log at debug level.
    void DumpPacket(int fileIndex, const AVPacket* packet);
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
    void EmitVideo(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame, double syncTime);
    // A picture of another size than the last: the crop bands follow it in
    // proportion and the new size is logged.
    void FollowPictureSize(TTranscodeOutput& ost, const TTranscodeInput& ist, const AVFrame* frame);
    // The quality (lambda) a fixed-quantiser encoder is to code the next
    // picture with: "qscale", or the source's own with "sameq".
    int PictureQuality(const TTranscodeOutput& ost) const;
    // "sameq": the quantiser the decoder reports for `frame` into ist.Quality.
    void TakeSourceQuality(TTranscodeInput& ist, const AVFrame* frame);
    // Interlaced encoding: the field order "top" asks for, or the source's.
    void SetFieldOrder(TTranscodeOutput& ost, const TTranscodeInput& ist);

    // ---- two-pass encoding (twopass.cpp) ----
    // Opens the statistics log of output stream `index` for the pass its
    // encoder is set for.
    void OpenPassLog(TTranscodeOutput& ost, int index);
    void WritePassLog(TTranscodeOutput& ost);

    // ---- video filter graphs (filters.cpp) ----
    // The graph of an output stream: buffer source, crop, scale, the user's
    // description, and a sink limited to the encoder's pixel format. The
    // encoder takes the sink's size and aspect.
    void ConfigureFilters(TTranscodeOutput& ost, TTranscodeInput& ist);
    // The deinterlacing graph of an input stream for pictures like `frame`;
    // false (logged) when it cannot be built.
    bool ConfigureDeinterlacer(TTranscodeInput& ist, const AVFrame* frame);
    // Pushes a picture (null at the end) and encodes what comes out.
    void FilterVideo(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame);
    AVFrame* ScaleFrame(TTranscodeOutput& ost, AVFrame* frame);
    void AudioOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVFrame* frame);
    void SetUpResampler(TTranscodeOutput& ost, const AVFrame* frame);
    // DV frames carry their sound from the first picture on: the resampler
    // fills a late start (and gaps) with silence.
    bool FillsSoundGaps(const TTranscodeOutput& ost) const;
    int CompensateDrift(TTranscodeOutput& ost, TTranscodeInput& ist, int count);
    void WriteSilence(TTranscodeOutput& ost, int samples);
    void EncodeAudioFifo(TTranscodeOutput& ost, bool final);
    void SubtitleOut(TTranscodeOutput& ost, TTranscodeInput& ist, AVSubtitle* subtitle,
                     int64_t pts);
    // Encodes `subtitle` into one packet at `pts` (stream time base).
    void WriteSubtitle(TTranscodeOutput& ost, const AVSubtitle& subtitle, int64_t pts,
                       int64_t duration);
    // DVB: writes the clear still owed for the page shown last, unless the
    // next page, at `next`, comes first (AV_NOPTS_VALUE: the stream ended).
    void FlushSubtitleClear(TTranscodeOutput& ost, int64_t next);
    double SyncSourceTime(const TTranscodeOutput& ost) const;

    // ---- frame pre-processing and previews (preprocess.cpp) ----
    // Every decoded picture, before any output: the custom hook or the
    // frame-hook plug-ins may change it in place.
    void PreprocessFrame(TTranscodeInput& ist, AVFrame* frame);
    // "deinterlace": pictures go through the stream's deinterlacer first
    // (null drains it); what it gives goes on to OutputFrame.
    void Deinterlace(TTranscodeInput& ist, AVFrame* frame);
    // The bitmap exchange with OnCustomHook; false when the hook is off.
    void RunCustomHook(TTranscodeInput& ist, AVFrame* frame);
    // Gives the frame its own buffers (the decoder may still read them).
    bool MakeWritable(AVFrame* frame);
    void StopHooks();
    // After each encoded picture: the preview event or window, at most
    // every kPreviewIntervalUs.
    void DeliverPreview(const TTranscodeOutput& ost, const AVFrame* picture);

    // ---- report (report.cpp) ----
    void Report(bool last, int inputIndex);
    // The quantiser histogram and PSNR pieces of the status line.
    void AppendQuantiserHistogram(std::string& line, float quality);
    void AppendPsnr(std::string& line, const TTranscodeOutput& ost, int frameNumber, bool last);
    // One line of the statistics file (vstats) per encoded picture.
    void FrameStatistics(const TTranscodeOutput& ost, int frameBytes);

    TCustomFFmpeg& task_;
    const TTaskSettings& settings_;
    std::vector<TTranscodeInput> ists_;
    std::vector<TTranscodeOutput> osts_;
    std::vector<int> fileFirstStream_; // first input-stream record of each input
    std::vector<bool> inputEnded_;
    std::vector<bool> inputNoPacket_;
    int64_t loopStart_ = 0;  // microseconds, monotonic
    int64_t lastReport_ = 0; // microseconds
    FramePtr decoded_;
    PacketPtr encoded_;
    std::vector<uint8_t> subtitleBuffer_;
    bool headersWritten_ = false;
    bool sizeLimitReached_ = false;             // the loop ended at "fs"
    int scalerFlags_ = 4;                       // "sws_flags" of the option store
    std::unique_ptr<FILE, TFileCloser> vstats_; // per-picture statistics, opened on first use
    std::vector<int64_t> passStart_; // microseconds, earliest packet time of each input's pass

    // ---- hook and preview state ----
    static constexpr int64_t kPreviewIntervalUs = 100000;
    TPictureConverter hookConverter_;    // pictures for OnCustomHook, and back
    TPictureConverter previewConverter_; // encoded pictures for the previews
    int frameCounter_ = 0;               // decoded pictures pre-processed, FrameNumber
    bool hooksStopped_ = false;          // StopHook or a failed conversion
    int64_t lastPreview_ = INT64_MIN;    // microseconds, monotonic
};
