// The rules of the watermark dialog's layers, without the toolkit: the
// editor's copy of a stored layer and the record Ok stores from it, what a
// new layer holds and where it goes, when a layer shows, the sizes a stored
// layer is drawn at, and the dialog's colour and font-size lists.
#pragma once

#include "joblist.h"

#include <cstdint>
#include <span>
#include <string>

// What a layer shows (TWmRec::LayerKind).
inline constexpr int32_t kWmTextLayer = 0;
inline constexpr int32_t kWmImageLayer = 1;

// The choices of a new layer and the font-size list.
inline constexpr int kWmFirstFontSize = 7;
inline constexpr int kWmLastFontSize = 70;
inline constexpr int kWmDefaultFontSize = 26;
inline constexpr int kWmDefaultOpacity = 125;              // the transparency slider, 0..255
inline constexpr uint32_t kWmDefaultFontColour = 0xFF0000; // blue, 0x00BBGGRR
inline constexpr uint32_t kWmDefaultBackColour = 0x008000; // green

// The place of a layer on the frame in whole pixels.
struct TWmPlace {
    int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TWmPlace&) const = default;
};

// The editor's copy of one layer: a stored record without its text, which
// the layer list's row holds.
struct TWmLayerRec {
    int32_t LayerKind = kWmTextLayer;
    TWmFont Font;
    uint32_t BackColor = 0;
    bool HasBackColor = false;
    int32_t TextLeft = 0, TextTop = 0, TextWidth = 0, TextHeight = 0;
    int32_t TextOpacity = 255;
    std::string ImageFile;
    int32_t ImageLeft = 0, ImageTop = 0, ImageWidth = 0, ImageHeight = 0;
    int32_t ImageOpacity = 255;
    int32_t StartTime = 0, EndTime = 0; // whole seconds, both included
};

// The editor's copy of `stored`; any kind but an image is a text layer.
TWmLayerRec WmLayerFromRecord(const TWmRec& stored);

// The record Ok stores for a layer whose row shows `text`, now placed at
// `place` with `opacity`: a text layer keeps its text, font and background,
// an image layer its file; the other kind's fields keep their defaults.
TWmRec WmRecordFromLayer(const TWmLayerRec& layer, const std::string& text, const TWmPlace& place,
                         int32_t opacity);

// A new text layer at `place`, shown over the whole of a source of
// `durationUs` microseconds.
TWmLayerRec WmNewTextLayer(const TWmFont& font, bool hasBackColor, uint32_t backColor,
                           int32_t opacity, const TWmPlace& place, int64_t durationUs);
// A new image layer of `file` at `place` (the image's own size).
TWmLayerRec WmNewImageLayer(const std::string& file, int32_t opacity, const TWmPlace& place,
                            int64_t durationUs);

// A place given in fractional pixels, each value rounded to the nearest.
TWmPlace WmRoundedPlace(double left, double top, double width, double height);
// The top-left corner that centres a `width` x `height` layer on
// (`centreX`, `centreY`), in fractional pixels.
struct TWmPoint {
    double X = 0, Y = 0;
};
TWmPoint WmCentredCorner(double centreX, double centreY, double width, double height);

// The size a stored text layer is drawn at: its stored size, a negative
// side counting as 0 (a zero side: the size the text takes).
TWmPlace WmStoredTextPlace(const TWmRec& stored);
// The place of a stored image layer: its stored place, or the image's own
// `imageWidth` x `imageHeight` when the record has no placed size.
TWmPlace WmStoredImagePlace(const TWmRec& stored, int imageWidth, int imageHeight);

// The whole seconds of `us` microseconds, cut toward zero (the last second
// a new layer shows, the range slider's end) and rounded (the time labels
// and the position slider).
int32_t WmWholeSeconds(int64_t us);
int64_t WmRoundedSeconds(int64_t us);
// Whether `layer` shows in the frame at `ptsUs` microseconds.
bool WmLayerShownAt(const TWmLayerRec& layer, int64_t ptsUs);
// The position slider's place for `ptsUs` on a slider of `maximum` steps
// over `durationUs` (0 without a duration).
int WmSliderPosition(int maximum, int64_t ptsUs, int64_t durationUs);

// The crop frame the dialog draws over a `width` x `height` picture: the
// picture without the job's crop margins.
TWmPlace WmCropFrame(const TlvFilesRecord& job, int width, int height);

// The colour lists' standard entries: the sixteen standard colours and four
// extra ones (the desktop's own colours follow them in the dialog).
struct TWmNamedColour {
    const char* Name;
    uint32_t Bgr; // 0x00BBGGRR
};
std::span<const TWmNamedColour> WmStandardColours();
// A colour as 0x00BBGGRR.
uint32_t WmBgr(int red, int green, int blue);
