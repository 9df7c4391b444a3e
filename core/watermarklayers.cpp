/*
 * Holds the watermark dialog's layer logic apart from the toolkit. Stored records (TWmRec) become
 * editor copies (TWmLayerRec), and go back into records with a new place and opacity. New layers
 * start with a place, an opacity and a time span. SetPlace writes either kind's place fields
 * through a table of member pointers, so one template serves both record types. The remaining
 * functions are plain conversions of places, times, slider positions and colours.
 */
#include "watermarklayers.h"

#include <algorithm>
#include <cmath>

TWmLayerRec WmLayerFromRecord(const TWmRec& stored) {
    TWmLayerRec layer;
    // Any kind other than the image kind, unknown values included, becomes a text layer. Both
    // kinds' place fields are copied either way, and the text is left to the layer list's row.
    layer.LayerKind = stored.LayerKind == kWmImageLayer ? kWmImageLayer : kWmTextLayer;
    layer.Font = stored.Font;
    layer.BackColor = stored.BackColor;
    layer.HasBackColor = stored.HasBackColor;
    layer.TextLeft = stored.TextLeft;
    layer.TextTop = stored.TextTop;
    layer.TextWidth = stored.TextWidth;
    layer.TextHeight = stored.TextHeight;
    layer.TextOpacity = stored.TextOpacity;
    layer.ImageFile = stored.ImageFile;
    layer.ImageLeft = stored.ImageLeft;
    layer.ImageTop = stored.ImageTop;
    layer.ImageWidth = stored.ImageWidth;
    layer.ImageHeight = stored.ImageHeight;
    layer.ImageOpacity = stored.ImageOpacity;
    layer.StartTime = stored.StartTime;
    layer.EndTime = stored.EndTime;
    return layer;
}

namespace {

// Where a layer record of type R keeps the place and opacity of a layer of
// each kind.
template <class R> struct TKindFields {
    // Pointers to members, applied with .*, so the same code reaches TextLeft or ImageLeft of
    // either record type R.
    int32_t R::*Left;
    int32_t R::*Top;
    int32_t R::*Width;
    int32_t R::*Height;
    int32_t R::*Opacity;
};
template <class R>
constexpr TKindFields<R> kTextFields{&R::TextLeft, &R::TextTop, &R::TextWidth, &R::TextHeight,
                                     &R::TextOpacity};
template <class R>
constexpr TKindFields<R> kImageFields{&R::ImageLeft, &R::ImageTop, &R::ImageWidth, &R::ImageHeight,
                                      &R::ImageOpacity};

// `record` of the layer kind `kind` at `place` with `opacity`.
template <class R> void SetPlace(R& record, int32_t kind, const TWmPlace& place, int32_t opacity) {
    // Any kind but text picks the image fields.
    const TKindFields<R>& f = kind == kWmTextLayer ? kTextFields<R> : kImageFields<R>;
    record.LayerKind = kind;
    record.*f.Left = place.Left;
    record.*f.Top = place.Top;
    record.*f.Width = place.Width;
    record.*f.Height = place.Height;
    record.*f.Opacity = opacity;
}

// A new layer of `kind` at `place` with `opacity`, shown from the first
// second to the last whole second of a source of `durationUs`.
TWmLayerRec NewLayer(int32_t kind, const TWmPlace& place, int32_t opacity, int64_t durationUs) {
    TWmLayerRec layer;
    SetPlace(layer, kind, place, opacity);
    layer.StartTime = 0;
    // Cut toward zero: a 125.9-second source gives an end of 125.
    layer.EndTime = WmWholeSeconds(durationUs);
    return layer;
}

} // namespace

TWmRec WmRecordFromLayer(const TWmLayerRec& layer, const std::string& text, const TWmPlace& place,
                         int32_t opacity) {
    TWmRec out;
    // Here any kind but text is stored as an image layer.
    SetPlace(out, layer.LayerKind == kWmTextLayer ? kWmTextLayer : kWmImageLayer, place, opacity);
    if (layer.LayerKind == kWmTextLayer) {
        out.Text = text;
        out.Font = layer.Font;
        out.BackColor = layer.BackColor;
        out.HasBackColor = layer.HasBackColor;
    } else {
        out.ImageFile = layer.ImageFile;
    }
    out.StartTime = layer.StartTime;
    out.EndTime = layer.EndTime;
    return out;
}

TWmLayerRec WmNewTextLayer(const TWmFont& font, bool hasBackColor, uint32_t backColor,
                           int32_t opacity, const TWmPlace& place, int64_t durationUs) {
    TWmLayerRec layer = NewLayer(kWmTextLayer, place, opacity, durationUs);
    layer.Font = font;
    layer.HasBackColor = hasBackColor;
    layer.BackColor = backColor;
    return layer;
}

TWmLayerRec WmNewImageLayer(const std::string& file, int32_t opacity, const TWmPlace& place,
                            int64_t durationUs) {
    TWmLayerRec layer = NewLayer(kWmImageLayer, place, opacity, durationUs);
    layer.ImageFile = file;
    return layer;
}

TWmPlace WmRoundedPlace(double left, double top, double width, double height) {
    // std::lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    auto round = [](double v) { return static_cast<int32_t>(std::lround(v)); };
    return {round(left), round(top), round(width), round(height)};
}

TWmPoint WmCentredCorner(double centreX, double centreY, double width, double height) {
    // Example: a 40 x 20 layer centred on (100, 50) starts at (80, 40).
    return {centreX - width / 2, centreY - height / 2};
}

TWmPlace WmStoredTextPlace(const TWmRec& stored) {
    return {stored.TextLeft, stored.TextTop, std::max(stored.TextWidth, 0),
            std::max(stored.TextHeight, 0)};
}

TWmPlace WmStoredImagePlace(const TWmRec& stored, int imageWidth, int imageHeight) {
    // The stored size is used only when both sides are positive. Otherwise the stored corner is
    // kept with the image's own size.
    if (stored.ImageWidth > 0 && stored.ImageHeight > 0)
        return {stored.ImageLeft, stored.ImageTop, stored.ImageWidth, stored.ImageHeight};
    return {stored.ImageLeft, stored.ImageTop, imageWidth, imageHeight};
}

int32_t WmWholeSeconds(int64_t us) {
    return static_cast<int32_t>(us / 1000000);
}

int64_t WmRoundedSeconds(int64_t us) {
    // Rounded to the nearest second, halves away from zero: 2.5 s gives 3 and 2.4 s gives 2.
    return static_cast<int64_t>(std::llround(static_cast<double>(us) / 1000000.0));
}

bool WmLayerShownAt(const TWmLayerRec& layer, int64_t ptsUs) {
    // The frame time is cut to whole seconds before comparing. With StartTime 2 and EndTime 4, a
    // frame at 4.9 s still shows and one at 5.0 s does not.
    const int64_t second = ptsUs / 1000000;
    return layer.StartTime <= second && second <= layer.EndTime;
}

int WmSliderPosition(int maximum, int64_t ptsUs, int64_t durationUs) {
    if (durationUs <= 0)
        return 0;
    // Multiplied in 64 bits before dividing, so microsecond counts do not overflow: maximum 1000
    // at 30 s of a 120 s source gives 250.
    return static_cast<int>(int64_t{maximum} * ptsUs / durationUs);
}

TWmPlace WmCropFrame(const TlvFilesRecord& job, int width, int height) {
    // Example: a 640-pixel-wide picture with CropLeft 10 and CropRight 20 gives a frame 610 wide
    // starting at x 10.
    return {job.CropLeft, job.CropTop, width - job.CropRight - job.CropLeft,
            height - job.CropBottom - job.CropTop};
}

namespace {

constexpr TWmNamedColour kColours[] = {
    {"Black", 0x000000}, {"Maroon", 0x000080},      {"Green", 0x008000},
    {"Olive", 0x008080}, {"Navy", 0x800000},        {"Purple", 0x800080},
    {"Teal", 0x808000},  {"Gray", 0x808080},        {"Silver", 0xC0C0C0},
    {"Red", 0x0000FF},   {"Lime", 0x00FF00},        {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},  {"Fuchsia", 0xFF00FF},     {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF}, {"Money Green", 0xC0DCC0}, {"Sky Blue", 0xF0CAA6},
    {"Cream", 0xF0FBFF}, {"Medium Gray", 0xA4A0A0},
};

} // namespace

std::span<const TWmNamedColour> WmStandardColours() {
    return kColours;
}

uint32_t WmBgr(int red, int green, int blue) {
    // Red lands in the low byte: WmBgr(1, 2, 3) is 0x030201.
    return static_cast<uint32_t>(red) | (static_cast<uint32_t>(green) << 8) |
           (static_cast<uint32_t>(blue) << 16);
}
