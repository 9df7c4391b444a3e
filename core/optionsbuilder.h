// Turns the chosen output format into a conversion task's option records.
//
// The batch start fills the parts of a task's TInputOptions/TOutputOptions
// that come from the job itself (file names, trim, crop) and then lets the
// builder fill everything that comes from the output format: container,
// codecs and presets, bit rates, sample rate, channels, volume, frame rate,
// frame size and aspect, disc targets, and the video filters of the job's
// zoom mode. Each value is decided between the user's choice (the format's
// section of the settings file), the source's own value (when the format
// offers "as source" and the source value lies in the offered range) and
// the catalogue value of the format-profile file.
#pragma once

#include "codeclookup.h"
#include "dialogs.h"
#include "inifile.h"
#include "joblist.h"
#include "taskrecords.h"
#include "trackplan.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TCustomAVProbe;

// A list entry or catalogue value that should be a number and is not. The
// message is the complete text for the user ("'abc' is not a valid integer
// value"); the batch start ends with it.
class TConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A job the chosen format cannot convert as it stands (a stream copy of an
// edited job, a stream the container cannot hold). The message is the
// complete text for the user; the job fails and the batch goes on.
class TJobRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Texts of the frame-size question.
inline constexpr std::string_view kMsgBadVideoSize =
    "Error output Video Size.Use the default size 320x240?";
inline constexpr std::string_view kBadVideoSizeCaption = "Warning";

// What the builder needs to know about the source file: its first video
// and audio streams. Unknown values are 0 or below.
struct TSourceValues {
    int VideoStreamCount = 0;
    int Width = 0;        // pixels
    int Height = 0;       // pixels
    int VideoBitRate = 0; // bit/s
    int SampleRate = 0;   // Hz
    int AudioBitRate = 0; // bit/s
    // Every stream of the file, and the one a player would show (-1:
    // none). Formats that keep every track take their streams from here;
    // without them the engine picks one stream of each kind.
    std::vector<TSourceStream> Streams;
    int BestVideoStream = -1;
};

// The source values of the file `probe` has open.
TSourceValues SourceValuesOf(TCustomAVProbe& probe);

// Whether `value` lies in the range a parameter list offers for passing the
// source's own value through: from its first number (the entry after a
// leading "as source") to its last entry. A list without a comma after its
// first character offers no range. Throws TConvertError when a bound is not
// a number.
bool SourceValueInRange(std::string_view list, double value);

// How a picture of another shape fills the target frame. The job list and
// the settings keep the mode as its word ("full", "lbox", "pan", "center").
enum class TZoomMode {
    Unknown,   // any other word: the zoom step leaves the record alone
    Full,      // stretched to the target size
    Letterbox, // scaled whole, bars on two sides fill the rest
    PanScan,   // cropped to 4:3 around the centre, then stretched
    Center,    // scaled whole, black bars on two sides
};
// The mode a stored word names (compared as written).
TZoomMode ZoomModeOf(std::string_view word);

// The zoom arithmetic on its own, for a source of sourceWidth x
// sourceHeight shown at width x height.
struct TZoomResult {
    std::string FrameSize;   // "640x480", or empty: leave the size alone
    std::string AspectRatio; // "640:480", or empty
    std::string Filters;     // filter description, or empty
    // Output crop in source pixels (pan and scan changes it).
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
};
// `jobCrop` holds the job's own crop (top, bottom, left, right); `crop` the
// output record's crop before the zoom step. An unknown mode sets nothing.
TZoomResult ComputeZoom(TZoomMode mode, int sourceWidth, int sourceHeight, int width, int height,
                        const int (&jobCrop)[4], const int (&crop)[4]);

class TOptionsBuilder {
public:
    // `settings` and `profile` are the two configuration files (read afresh
    // on every call); the frame-size question goes to `messages`.
    TOptionsBuilder(TIniFile settings, TIniFile profile, TMessageBox& messages)
        : settings_(std::move(settings)), profile_(std::move(profile)), messages_(messages) {}

    // Fills `output` and `input` for `job` converted to format `formatCode`.
    // `output` comes initialised, with the file name, the job's crop (when
    // it has one) and the trim length already set. May ask the frame-size
    // question; throws TConvertError for a list or catalogue value that is
    // not a number.
    void BuildOutputOptions(const TlvFilesRecord& job, int formatCode, TOutputOptions& output,
                            const TSourceValues& source, TInputOptions& input);
    void BuildOutputOptions(const TlvFilesRecord& job, int formatCode, TOutputOptions& output,
                            TCustomAVProbe& probe, TInputOptions& input);

    // SourceValueInRange on list `listKey` ("SampleRate", "AudioBitRate",
    // "VideoBitRate") of the format's profile section.
    bool SourceValueInRange(int formatCode, std::string_view listKey, double value) const;

    // Whether the format copies the streams instead of encoding them.
    bool CopiesStreams(int formatCode) const;

    // Where encoders are looked up when one is chosen (the loaded libraries
    // unless set); a replacement takes the place of a missing encoder.
    void SetEncoderFinder(TEncoderFinder finder) { findEncoder_ = std::move(finder); }

private:
    struct TContext;
    void BuildAudioFormat(TContext& c);
    void BuildVideoFormat(TContext& c);
    void BuildCopyFormat(TContext& c);
    void ChooseVideoCodec(TContext& c);
    void ChooseVideoRate(TContext& c);
    void ChooseFrameSize(TContext& c, int& width, int& height);
    void ChooseAudio(TContext& c);
    void KeepTracks(TContext& c);
    bool EncoderExists(const std::string& name) const;

    TIniFile settings_;
    TIniFile profile_;
    TMessageBox& messages_;
    TEncoderFinder findEncoder_;
};
