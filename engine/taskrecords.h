// The records that describe a conversion task to the conversion component
// (one TInputOptions per input, one TOutputOptions per output), the records
// its events carry, and the translation of the option records into option
// calls on a task.
#pragma once

#include "bitmap.h"
#include "types.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TCustomFFmpeg;

// One input file.
struct TInputOptions {
    TPathFileName FileName;          // filled from AddTask's file name when empty
    std::string FileFormat;          // "f": forced input format; empty = detect
    int64_t StartPosition = kNoTime; // "ss", microseconds; applied when set
    int32_t ProgramID = -1;          // "programid"; applied when >= 0
    std::string ExtOptions;          // extra "name=value" lines
};

// Metadata and creation time of an output file.
struct TStreamInfo {
    // Creation time as a local date-time (days since 1899-12-30 with the
    // time of day as fraction). Exactly 0 = now; > 0 = that time; < 0 = unset.
    double TimeStamp = -1.0;
    int32_t Year = -1; // written when > 0
    int32_t Track = -1;
    std::string Title; // each string written when not empty
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
};

// One output file. Numbers of -1 (and empty strings) mean "leave to the
// engine"; each field becomes the option named beside it.
struct TOutputOptions {
    TPathFileName FileName;             // filled from SetOutputFile's file name when empty
    std::string FileFormat;             // "f"
    int32_t PacketSize = -1;            // "packetsize", bytes
    int32_t MuxRate = -1;               // "muxrate", bit/s
    float MuxDelay = -1.0f;             // "muxdelay", seconds
    float MuxPreload = -1.0f;           // "muxpreload", seconds
    std::string AudioCodec;             // "acodec"
    std::string AudioPreset;            // "apre"
    bool DisableAudio = false;          // "an"
    int32_t AudioVolume = -1;           // "vol", 256 = unchanged; applied when >= 0
    int32_t AudioChannels = -1;         // "ac"
    int32_t AudioSampleRate = -1;       // "ar", Hz
    int32_t AudioBitrate = -1;          // "ab", bit/s
    int32_t AudioBitrateTolerance = -1; // "abt"
    std::string AudioLanguage;          // "alang", always applied
    int32_t AudioSync = 0;              // "async", always applied
    std::string AudioTag;               // "atag", four characters
    std::string VideoCodec;             // "vcodec"
    std::string VideoPreset;            // "vpre"
    bool DisableVideo = false;          // "vn"
    std::string FrameRate;              // "r"
    std::string FrameSize;              // "s"
    std::string AspectRatio;            // "aspect"
    int32_t CropTop = -1;               // "croptop"
    int32_t CropBottom = -1;            // "cropbottom"
    int32_t CropLeft = -1;              // "cropleft"
    int32_t CropRight = -1;             // "cropright"
    int32_t GOPSize = -1;               // "g"
    int32_t VideoBitrate = -1;          // "vb", bit/s
    int32_t MaxRate = -1;               // "maxrate"
    int32_t MinRate = -1;               // "minrate"
    int32_t VideoBitrateTolerance = -1; // "bt"
    int32_t BufferSize = -1;            // "bufsize"
    int32_t VideoSync = -1;             // "vsync", -1 = automatic; always applied
    std::string VideoTag;               // "vtag", four characters
    std::string VideoFilters;           // "vf"
    std::string VideoLanguage;          // "vlang", always applied
    std::string SubtitleCodec;          // "scodec"
    std::string SubtitlePreset;         // "spre"
    bool DisableSubtitle = false;       // "sn"
    std::string SubtitleLanguage;       // "slang", always applied
    bool InputSync = false;             // "isync", always applied
    bool CopyTimestamps = false;        // "copyts"
    int64_t StartPosition = kNoTime;    // "ss", microseconds
    int64_t RecordingTime = kNoTime;    // "t", microseconds; also the expected length
    TStreamInfo Metadata;               // "metadata" pairs and "timestamp"
    int32_t TargetType = 0;             // "target": 1 vcd, 2 svcd, 3 dvd, other none
    int32_t TargetNorm = 0;             // 0 auto, 1 pal, 2 ntsc, other auto
    int32_t TargetNormDefault = 1;      // when auto cannot decide: 1 pal, other ntsc
    bool CustomHook = false;            // decoded pictures go through OnCustomHook
    bool Join = false;                  // the task's inputs are written one after another
    std::string ExtOptions;             // extra "name=value" lines
};

void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);
void InitStreamInfo(TStreamInfo& info);

// Progress of a task (OnProgress). A read-only snapshot.
struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;       // input of the last packet; -1 in the final report
    int32_t FrameNumber = 0;     // frames encoded in the first video stream; -1 without video
    int32_t FPS = 0;             // -1 without video
    float Quality = 0.0f;        // quantiser of the last picture; -1 when copied or no video
    float BitRate = 0.0f;        // kbit/s
    int64_t CurrentSize = 0;     // bytes written to the first output
    int64_t CurrentDuration = 0; // microseconds of output reached
    int64_t TotalDuration = -1;  // expected length in microseconds; -1 unknown
};
using PProgressInfo = TProgressInfo*;

// One decoded picture offered to OnCustomHook. The handler draws through
// pointers it takes from the bitmap during the call (ScanLine, Bits,
// SetPixel): rows it never took a writable pointer to count as unchanged.
struct THookInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr; // the picture; the engine owns it, draw but do not resize
    int32_t FrameNumber = 0;   // pictures seen by the hook in this task, from 1
    int64_t PTS = 0;           // presentation time, microseconds
    bool Update = true;        // out: copy the bitmap back into the picture
    bool StopHook = false;     // out: no more calls for this task
};
using PHookInfo = THookInfo*;

// One encoded picture for OnPreviewBitmap; the bitmap is valid during the call.
struct TPreviewInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
};

// The end of a task, or of the batch (TaskIndex -1), for OnTerminate.
struct TTerminateInfo {
    int32_t TaskIndex = 0;
    bool Finished = false;  // the loop ended by itself rather than by a stop
    bool Exception = false; // the task ended through an exception
    std::string ExceptionMsg;
};

// Copies of the records a task was given, one slot per opened file.
struct TStoredRecords {
    static constexpr size_t kSlots = 20; // files per task
    // Grown to the slots used, so that a task costs what it holds.
    std::vector<TInputOptions> Inputs;
    std::vector<TOutputOptions> Outputs;
};

// The lines of an extra-option text as (name, value): the text is trimmed,
// "<CRLF>" and line breaks end lines, each line splits at its first "=",
// the name is lower-cased. Empty lines give nothing.
std::vector<std::pair<std::string, std::string>> ParseExtOptions(const std::string& text);

// Applies an input record (or none) and opens the input `fileName`.
// Returns false with the reason in `errorText`.
bool ApplyInputRecord(TCustomFFmpeg& task, TInputOptions* options, const TPathFileName& fileName,
                      TStoredRecords& stored, std::string& errorText);

// Applies an output record (or none) and opens the output `fileName`.
// Returns false with the reason in `errorText`.
bool ApplyOutputRecord(TCustomFFmpeg& task, TOutputOptions* options, const TPathFileName& fileName,
                       TStoredRecords& stored, std::string& errorText);

// Seconds since 1970 (UTC) of a local date-time in days since 1899-12-30,
// with the standard-time offset (no daylight saving).
int64_t LocalDateTimeToUnix(double dateTime);
