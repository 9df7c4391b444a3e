// A conversion task, configured by (name, value) option calls in the manner
// of a command-line transcoder's argument list.
//
// Options act on the next file: a setting given before an input is opened
// applies to that input, one given before an output is opened applies to
// that output. Dispatch is the only way in; the record translation
// (taskrecords.h) and the conversion component call it.
//
// Opening files (inputfile.cpp, outputfile.cpp, outputstreams.cpp) adds
// them to the task: the task owns every opened input and output until it is
// reset or destroyed, and records per file and per stream what the
// transcode set-up needs (taskfiles.h).
#pragma once

#include "fflog.h"
#include "ffmpegexception.h"
#include "framehook.h"
#include "options.h"
#include "optionvalues.h"
#include "taskfiles.h"
#include "taskrecords.h"
#include "types.h"

#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

struct AVBSFContext;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVInputFormat;
struct AVOutputFormat;
struct AVStream;

inline constexpr int MAX_FILES = 20;   // inputs and outputs per task
inline constexpr int MAX_STREAMS = 20; // streams per file
inline constexpr int kMaxStreamMaps = 400;
inline constexpr int kMaxMetadataMaps = 20;

// Every setting of a task with its reset value. Named after what they mean;
// the comment gives the option that sets each.
struct TTaskSettings {
    // ---- pictures ----
    int FrameWidth = 0;                      // "s"
    int FrameHeight = 0;                     // "s"
    double FrameAspectRatio = 0.0;           // "aspect"; 0 = unset
    int FramePixFmt = AV_PIX_FMT_NONE;       // "pix_fmt"
    int FrameTopCrop = 0;                    // "croptop"
    int FrameBottomCrop = 0;                 // "cropbottom"
    int FrameLeftCrop = 0;                   // "cropleft"
    int FrameRightCrop = 0;                  // "cropright"
    AVRational FrameRate{0, 0};              // "r"; 0/0 = unset
    double VideoQScale = 0.0;                // "qscale"; 0 = unset
    bool SameQuant = false;                  // "sameq"
    bool Deinterlace = false;                // "deinterlace"
    bool IntraOnly = false;                  // "intra"
    int TopFieldFirst = -1;                  // "top"; -1 = automatic
    int IntraDcPrecision = 8;                // "dc"
    int MeThreshold = 0;                     // "me_threshold"
    std::string RcOverride;                  // "rc_override"
    std::optional<TQuantMatrix> IntraMatrix; // "intra_matrix"
    std::optional<TQuantMatrix> InterMatrix; // "inter_matrix"
    std::string VideoFilters;                // "vf", "vfilters"
    bool ForceFps = false;                   // "force_fps"
    int VideoGlobalHeader = 0;               // "vglobal"
    bool QpHist = false;                     // "qphist"
    int Pass = 0;                            // "pass": 0, 1 or 2
    std::string PassLogFile;                 // "passlogfile"
    bool Psnr = false;                       // "psnr"
    std::string VstatsFileName;              // "vstats", "vstats_file"; empty = no statistics file

    // ---- sound ----
    int AudioSampleFmt = AV_SAMPLE_FMT_NONE; // "sample_fmt"
    int AudioSampleRate = 44100;             // "ar"
    int AudioChannels = 2;                   // "ac"
    double AudioQScale = -99999.0;           // "aq"; -99999 = unset
    int AudioVolume = 256;                   // "vol"; 256 = unchanged
    uint64_t AudioChannelLayout = 0;         // taken from the last input's sound; 0 = unknown

    // ---- streams of the next file ----
    bool VideoDisable = false;       // "vn"
    bool AudioDisable = false;       // "an"
    bool SubtitleDisable = false;    // "sn"
    int VideoDiscard = 0;            // "vdt"
    uint32_t VideoCodecTag = 0;      // "vtag"
    uint32_t AudioCodecTag = 0;      // "atag"
    uint32_t SubtitleCodecTag = 0;   // "stag"
    std::string VideoCodecName;      // "vcodec"; empty = none
    std::string AudioCodecName;      // "acodec"
    std::string SubtitleCodecName;   // "scodec"
    bool VideoStreamCopy = false;    // "vcodec copy"
    bool AudioStreamCopy = false;    // "acodec copy"
    bool SubtitleStreamCopy = false; // "scodec copy"
    std::string VideoLanguage;       // "vlang"
    std::string AudioLanguage;       // "alang"
    std::string SubtitleLanguage;    // "slang"
    std::string FileFormat;          // "f"; empty = detect or guess
    bool PgmyuvCompat = false;       // "f pgmyuv"
    int VideoChannel = 0;            // "vc"
    std::string TvStandard;          // "tvstd"
    int ProgramId = 0;               // "programid"

    // ---- limits and times ----
    int MaxVideoFrames = INT32_MAX;    // "vframes"
    int MaxAudioFrames = INT32_MAX;    // "aframes"
    int MaxDataFrames = INT32_MAX;     // "dframes"
    int64_t RecordingTime = INT64_MAX; // "t", microseconds; unlimited
    int64_t StartTime = 0;             // "ss", microseconds
    int64_t RecordingTimestamp = 0;    // "timestamp", seconds since 1970
    int64_t InputTsOffset = 0;         // "itsoffset", microseconds
    int64_t LimitFileSize = 0;         // "fs", bytes; 0 = none
    bool LoopInput = false;            // "loop_input"
    int LoopOutput = -1;               // "loop_output"; -1 = format default
    double MuxPreload = 0.5;           // "muxpreload", seconds
    double MuxMaxDelay = 0.7;          // "muxdelay", seconds
    bool OverwriteOutput = false;      // "y": an output may replace an existing file

    // ---- synchronisation ----
    int VideoSyncMethod = -1;         // "vsync"
    int AudioSyncMethod = 0;          // "async"
    double AudioDriftThreshold = 0.1; // "adrift_threshold", seconds
    bool CopyTimestamps = false;      // "copyts"
    bool Shortest = false;            // "shortest"
    double DtsDeltaThreshold = 10.0;  // "dts_delta_threshold", seconds
    bool InputSync = false;           // "isync"
    int CopyInitialNonKeyFrames = 0;  // "copyinkf"
    bool RateEmulation = false;       // "re"

    // ---- reporting ----
    bool PacketDump = false;  // "dump"
    bool HexDump = false;     // "hex"
    bool ExitOnError = false; // "xerror"
    int Verbose = 1;          // "v"

    // ---- fixed ----
    int ScalerFlags = 4;           // bicubic
    int EncodeBufferSize = 262144; // bytes

    // ---- lists ----
    std::vector<TStreamMap> StreamMaps;                        // "map"
    std::vector<TMetadataMap> MetadataMaps;                    // "map_meta_data"
    std::vector<std::pair<std::string, std::string>> Metadata; // "metadata": for the next output
    std::array<double, MAX_STREAMS> InputStreamScale{}; // "itsscale" of the next input; 0 = none
    std::array<int32_t, MAX_STREAMS> StreamIds{};       // "streamid" of the next output
    // Muxer private options ("muxrate", "preload") for the next output's
    // avformat_write_header, in the order given.
    std::vector<std::pair<std::string, std::string>> MuxerOptions;
};

// One built-in preset: name and text ("key=value" lines).
struct TOptionsPreset {
    const char* Name;
    const char* Text;
};
// The 40 built-in presets, in table order.
const std::vector<TOptionsPreset>& BuiltinPresets();

class TCustomFFmpeg : public TFFBaseComponent {
public:
    TCustomFFmpeg();
    ~TCustomFFmpeg() override;

    // Puts every setting back to its reset value, empties the lists,
    // bitstream-filter chains and plug-in chain, and recreates the generic
    // option store (when the conversion libraries are loaded; options need
    // them).
    void Reset();
    // Lets go of everything Reset makes or the options built: files,
    // chains, plug-ins and the option contexts (the next Reset allocates
    // them again). The settings return to their defaults.
    void ReleaseAll();

    // Runs the handler of option `name` (exact, case-sensitive).
    // Throws FFmpegException with the user-visible text on a refused value,
    // and before the task was reset with the conversion libraries loaded.
    virtual void Dispatch(const std::string& name, const std::string& value);

    // Every name of the option table, in dispatch order.
    static std::vector<std::string> OptionNames();

    // A generic library option on the task's option store; false when no
    // table knows the name or the value is refused. "b" means the video bit
    // rate, as in the option table.
    bool GenericOption(const std::string& name, const std::string& value);

    // Applies target `type` ("vcd", "svcd", "dvd", "dv", "dv50") with `norm`
    // ("pal", "ntsc", "film" or anything else for automatic) and the norm
    // used when automatic detection cannot decide.
    virtual void ApplyTarget(const std::string& type, const std::string& norm,
                             const std::string& defaultNorm);

    // Loads a preset for option `option` ("apre", "vpre", "spre", "fpre"):
    // a built-in name or a file. Nothing happens when either is empty.
    void ApplyPreset(const std::string& option, const std::string& preset);

    // ---- the file stage ----
    // Opens an input with the settings so far, analyses its streams and
    // takes over its picture and sound parameters as the settings of the
    // outputs to come. False with LastErrMsg set (the input count is then
    // unchanged); throws FFmpegException for an unknown forced format or a
    // stream of unknown kind.
    virtual bool OpenInputFile(const TPathFileName& fileName);
    // Opens an output with the settings so far and creates its streams;
    // `join` writes all inputs one after another into it. Returns the new
    // output count, or -1 with LastErrMsg set (nothing is kept and no
    // existing file is touched). An existing file is replaced only when
    // OverwriteOutput ("y") is set.
    virtual int OpenOutputFile(const TPathFileName& fileName, bool join);
    // Adds a stream of `type` to the last output opened; throws on failure.
    virtual void NewOutputStream(AVMediaType type);
    // A file of the task's own making that the next output opened may take
    // back although it exists, while it is still empty: a task rebuilt
    // before it runs reopens the output file it created when first built.
    void SetReservedOutput(const TFileIdentity& file) { reservedOutput_ = file; }
    virtual int InputCount() const;
    // Outputs entered in the task; in join mode the joined output counts
    // once per input.
    virtual int OutputCount() const;
    // The demuxer of an opened input (0 <= index < InputCount()).
    virtual const AVFormatContext* InputContext(int index) const;

    // The records of the opened files (0 <= index < InputCount() or
    // OutputCount()). In join mode several output indexes share one record.
    TInputFile& InputFile(int index) { return *inputs_.at(index); }
    TOutputFile& OutputFile(int index) { return *outputs_.at(index); }
    // An output was opened with the join flag while the task had more than
    // one input.
    bool JoinMode() const { return joinMode_; }
    // Closes every input and output and forgets them.
    void CloseFiles();

    TTaskSettings& Settings() { return settings_; }
    const TTaskSettings& Settings() const { return settings_; }
    OptionContexts& Contexts() { return contexts_; }

    // Bitstream-filter chains for video, audio and subtitle streams, in the
    // order given; output set-up takes them over.
    std::vector<BsfPtr>& BitstreamFilters(AVMediaType type);
    // Frame-hook plug-ins and whether the chain is on.
    TFrameHookList& FrameHooks() { return frameHooks_; }
    bool UsingFrameHooks() const { return usingFrameHooks_; }
    void SetUsingFrameHooks(bool on) { usingFrameHooks_ = on; }

    // Expected length in microseconds, -1 when unknown.
    int64_t TotalDuration = -1;
    // Text of the last failure of a file operation.
    std::string LastErrMsg;
    // Decoded pictures go through the component's custom hook (set by an
    // output record that asks for it; the component connects the hook).
    bool CustomHook = false;

    // ---- running (transcoder.h) ----
    // Converts the opened inputs into the opened outputs. Throws
    // FFmpegException on a fatal error; the outputs then keep what was
    // written. Sets Finished.
    void Transcode();
    // Asks a running Transcode to stop after the current packet; the
    // outputs still get their trailers. Safe from any thread and from a
    // signal handler.
    void RequestStop() { stopRequested_.store(true); }
    bool StopRequested() const { return stopRequested_.load() || stopHeld_.load(); }
    // A stop request that also holds for a Transcode about to begin
    // (Transcode clears the plain request when it starts), so that a stop
    // racing with the start of a worker is never lost. Kept until
    // ReleaseStop.
    void HoldStop() { stopHeld_.store(true); }
    void ReleaseStop() { stopHeld_.store(false); }
    // The last Transcode ended by itself rather than by a stop request.
    bool Finished = false;
    // Receives each progress report with its status line; without it the
    // line goes to the log.
    std::function<void(const TProgressInfo& info, const std::string& statusLine)> OnProgress;
    // Time between progress reports, milliseconds (at least 100).
    int ProgressInterval = 500;

    // ---- hook and preview exchange (worker thread) ----
    // Receives every decoded video picture as a bitmap while CustomHook is
    // on. The handler may draw into the bitmap (same size) and set Update
    // or StopHook.
    std::function<void(THookInfo& info)> OnCustomHook;
    // Receives encoded pictures at most every 100 ms while preview bit 1 is
    // set; the bitmap is valid during the call only.
    std::function<void(const TPreviewInfo& info)> OnPreviewBitmap;
    // Shows encoded pictures in the task's preview window while preview
    // bit 0 is set (and bit 1 is not served). Returns false once the user
    // closed the window; the engine then clears bit 0.
    std::function<bool(const TPreviewInfo& info)> OnPreviewWindow;
    // Preview flags: bit 0 = preview window, bit 1 = preview-bitmap event.
    // Read and written under PreviewLock(), as the component changes them
    // from the main thread while the task runs.
    enum : int { PreviewWindowBit = 1, PreviewBitmapBit = 2 };
    int PreviewFlags() const;
    void SetPreviewFlags(int flags);
    // Clears `bits` and keeps the others, in one step under the lock.
    void ClearPreviewFlags(int bits);
    static std::mutex& PreviewLock();

    // ---- pause gate ----
    // A paused task waits between packets and between emitted frames until
    // it is resumed or asked to stop. Safe from any thread.
    void SetPaused(bool paused);
    bool Paused() const;
    // Blocks while paused; returns at once when not paused and soon after a
    // stop request (RequestStop only stores a flag, so that a signal
    // handler may call it; the gate looks at it every 50 ms). Called by the
    // running transcode.
    void WaitWhilePaused();

private:
    using THandler =
        std::function<void(TCustomFFmpeg& task, const std::string& name, const std::string& value)>;
    struct TOptionRow {
        std::vector<std::string> Names;
        THandler Handler;
    };
    // The option table, rows in dispatch order (optiontable.cpp).
    static const std::vector<TOptionRow>& OptionTable();
    static const THandler* FindHandler(const std::string& name);

    void ReleaseChains();
    void LogMsg(TLogLevel level, const std::string& msg);
    bool MuxerOption(const std::string& name, const std::string& value);

    // ---- option handlers with more than one line (optiontable.cpp) ----
    void OptFormat(const std::string& value);
    void OptInputTsScale(const std::string& name, const std::string& value);
    void OptMetadata(const std::string& value);
    void OptTarget(const std::string& value);
    void OptBitrate(const std::string& name, const std::string& value);
    void OptFrameRate(const std::string& value);
    void OptFrameSize(const std::string& value);
    void OptAspect(const std::string& name, const std::string& value);
    void OptPixFmt(const std::string& value);
    void OptSampleFmt(const std::string& value);
    void OptCrop(const std::string& name, const std::string& value);
    void OptCodec(const std::string& name, const std::string& value);
    void OptPass(const std::string& value);
    void OptVstats();
    void OptVhook(const std::string& value);
    void OptNewStream(AVMediaType type);
    void OptStreamId(const std::string& name, const std::string& value);
    void OptBitstreamFilter(const std::string& name, const std::string& value);
    void OptGeneric(const std::string& name, const std::string& value);

    // ---- presets (presets.cpp) ----
    std::string PresetCodecName(const std::string& option) const;
    void ApplyPresetText(const std::string& displayName, const std::string& text);

    // ---- input opening (inputfile.cpp) ----
    bool FindForcedDecoders(AVFormatContext* context, const AVCodec* decoders[3]);
    bool OpenInputContext(const TPathFileName& fileName, const AVInputFormat* format,
                          TInputFile& input, const AVCodec* decoders[3]);
    bool SelectProgram(AVFormatContext* context);
    bool AnalyseStreams(const TPathFileName& fileName, AVFormatContext* context);
    void SeekToStart(const TPathFileName& fileName, TInputFile& input);
    void TakeInputStreams(TInputFile& input, const AVCodec* const decoders[3]);
    void TakeVideoStream(AVStream* stream, TInputStream& record);
    void TakeAudioStream(AVStream* stream);

    // ---- output set-up (outputfile.cpp, outputstreams.cpp) ----
    const AVOutputFormat* ChooseOutputFormat(const TPathFileName& fileName);
    void CreateOutputStreams(TOutputFile& output, bool joining);
    void MoveMetadata(AVFormatContext* context);
    void OpenOutputIO(TOutputFile& output, const TPathFileName& fileName);
    void RefuseInputAsOutput(const TPathFileName& fileName) const;
    // Whether `identity` is a file one of the outputs writes (named in `outputName`).
    bool IsOutputFile(const TFileIdentity& identity, TPathFileName& outputName) const;
    void SetMuxerParameters(TOutputFile& output);
    void EnterJoinMode(const std::shared_ptr<TOutputFile>& output);
    TOutputStream& AddOutputStream(TOutputFile& output, AVMediaType type, const AVCodec* encoder);
    // A new stream of `type`: copied, or with the encoder named (or the
    // format's own), its codec and tag set.
    TOutputStream& AddCodedStream(TOutputFile& output, AVMediaType type, bool copy,
                                  const std::string& codecName, uint32_t codecTag);
    const AVCodec* ChooseEncoder(const TOutputFile& output, AVMediaType type,
                                 const std::string& name, int& codecId);
    void NewVideoStream(TOutputFile& output);
    void NewAudioStream(TOutputFile& output);
    void NewSubtitleStream(TOutputFile& output);
    void SetVideoEncoding(TOutputStream& stream, AVRational sampleAspect);
    void SetVideoRateControl(AVCodecContext* codec);
    void SetAudioEncoding(TOutputStream& stream);
    void SetGlobalHeader(AVCodecContext* codec, const AVOutputFormat* format, bool video);

    // ---- targets (targets.cpp) ----
    enum class TNorm { PAL, NTSC, FILM };
    TNorm DetectNorm(const std::string& norm, const std::string& defaultNorm);
    std::optional<TNorm> NormOfInputs() const;

    TTaskSettings settings_;
    OptionContexts contexts_;
    std::vector<BsfPtr> videoBitstreamFilters_;
    std::vector<BsfPtr> audioBitstreamFilters_;
    std::vector<BsfPtr> subtitleBitstreamFilters_;
    TFrameHookList frameHooks_;
    bool usingFrameHooks_ = false;

    // The opened files. Outputs are shared so that join mode can enter one
    // output once per input.
    std::vector<std::unique_ptr<TInputFile>> inputs_;
    std::vector<std::shared_ptr<TOutputFile>> outputs_;
    bool joinMode_ = false;
    TFileIdentity reservedOutput_; // see SetReservedOutput
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> stopHeld_{false};
    int previewFlags_ = 0; // under PreviewLock()
    mutable std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool paused_ = false;
};
