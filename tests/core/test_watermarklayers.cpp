// The watermark dialog's layer rules: a stored record to the editor's copy
// and back, new layers, stored sizes, when a layer shows, the position
// arithmetic and the colour list.
#include "watermarklayers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

void PrintTo(const TWmPlace& p, std::ostream* os) {
    *os << "{" << p.Left << "," << p.Top << "," << p.Width << "," << p.Height << "}";
}

namespace {

TWmRec StoredText() {
    TWmRec r;
    r.Text = "Plumo";
    r.Font.Name = "DejaVu Sans";
    r.Font.Size = 30;
    r.Font.Bold = true;
    r.Font.Color = 0x0000FF;
    r.TextLeft = 12, r.TextTop = 34, r.TextWidth = 90, r.TextHeight = 40;
    r.TextOpacity = 200;
    r.BackColor = 0x00FF00;
    r.HasBackColor = true;
    r.LayerKind = kWmTextLayer;
    r.StartTime = 2;
    r.EndTime = 9;
    return r;
}

TWmRec StoredImage() {
    TWmRec r;
    r.ImageFile = "/tmp/logo.png";
    r.ImageLeft = 5, r.ImageTop = 6, r.ImageWidth = 64, r.ImageHeight = 32;
    r.ImageOpacity = 90;
    r.LayerKind = kWmImageLayer;
    r.StartTime = 0;
    r.EndTime = 4;
    return r;
}

bool SameRecord(const TWmRec& a, const TWmRec& b) {
    return a.Text == b.Text && a.Font.Name == b.Font.Name && a.Font.Size == b.Font.Size &&
           a.Font.Bold == b.Font.Bold && a.Font.Italic == b.Font.Italic &&
           a.Font.Underline == b.Font.Underline && a.Font.StrikeOut == b.Font.StrikeOut &&
           a.Font.Color == b.Font.Color && a.TextLeft == b.TextLeft && a.TextTop == b.TextTop &&
           a.TextWidth == b.TextWidth && a.TextHeight == b.TextHeight &&
           a.TextOpacity == b.TextOpacity && a.BackColor == b.BackColor &&
           a.HasBackColor == b.HasBackColor && a.ImageFile == b.ImageFile &&
           a.ImageLeft == b.ImageLeft && a.ImageTop == b.ImageTop && a.ImageWidth == b.ImageWidth &&
           a.ImageHeight == b.ImageHeight && a.ImageOpacity == b.ImageOpacity &&
           a.LayerKind == b.LayerKind && a.StartTime == b.StartTime && a.EndTime == b.EndTime;
}

} // namespace

// A stored layer that the dialog opens and stores unmoved comes back as it
// was, for both kinds.
TEST(WatermarkLayers, RecordRoundTripsThroughTheEditor) {
    struct Case {
        const char* name;
        TWmRec stored;
        TWmPlace place;
        int32_t opacity;
    };
    const Case cases[] = {
        {"text", StoredText(), {12, 34, 90, 40}, 200},
        {"image", StoredImage(), {5, 6, 64, 32}, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TWmLayerRec layer = WmLayerFromRecord(c.stored);
        EXPECT_EQ(layer.LayerKind, c.stored.LayerKind);
        const TWmRec back = WmRecordFromLayer(layer, c.stored.Text, c.place, c.opacity);
        EXPECT_TRUE(SameRecord(back, c.stored));
    }
}

// What Ok stores: the layer's place and opacity as the view has them now;
// a text layer drops the image fields and an image layer the text ones.
TEST(WatermarkLayers, StoredRecordTakesThePlaceAndKeepsOnlyItsKind) {
    TWmLayerRec text = WmLayerFromRecord(StoredText());
    text.ImageFile = "left over"; // set by nothing the text layer stores
    const TWmRec t = WmRecordFromLayer(text, "Moved", {100, 50, 91, 41}, 77);
    EXPECT_EQ(t.Text, "Moved");
    EXPECT_EQ(t.LayerKind, kWmTextLayer);
    EXPECT_EQ((TWmPlace{t.TextLeft, t.TextTop, t.TextWidth, t.TextHeight}),
              (TWmPlace{100, 50, 91, 41}));
    EXPECT_EQ(t.TextOpacity, 77);
    EXPECT_EQ(t.ImageFile, "");
    EXPECT_EQ(t.ImageOpacity, 255);
    EXPECT_TRUE(t.HasBackColor);
    EXPECT_EQ(t.BackColor, 0x00FF00u);
    EXPECT_EQ(t.Font.Name, "DejaVu Sans");

    TWmLayerRec image = WmLayerFromRecord(StoredImage());
    image.Font.Name = "Not stored";
    image.HasBackColor = true;
    const TWmRec i = WmRecordFromLayer(image, "/tmp/logo.png", {-3, 7, 128, 64}, 255);
    EXPECT_EQ(i.LayerKind, kWmImageLayer);
    EXPECT_EQ(i.Text, "");
    EXPECT_EQ(i.ImageFile, "/tmp/logo.png");
    EXPECT_EQ((TWmPlace{i.ImageLeft, i.ImageTop, i.ImageWidth, i.ImageHeight}),
              (TWmPlace{-3, 7, 128, 64}));
    EXPECT_EQ(i.ImageOpacity, 255);
    EXPECT_EQ(i.Font.Name, TWmFont().Name);
    EXPECT_FALSE(i.HasBackColor);
    EXPECT_EQ((TWmPlace{i.TextLeft, i.TextTop, i.TextWidth, i.TextHeight}), TWmPlace{});
}

// Only kind 1 is an image; anything else a stored file holds is text.
TEST(WatermarkLayers, UnknownKindsOpenAsText) {
    const struct {
        int32_t stored;
        int32_t opened;
    } cases[] = {{0, kWmTextLayer}, {1, kWmImageLayer}, {2, kWmTextLayer}, {-1, kWmTextLayer}};
    for (const auto& c : cases) {
        TWmRec r = StoredImage();
        r.LayerKind = c.stored;
        EXPECT_EQ(WmLayerFromRecord(r).LayerKind, c.opened) << c.stored;
    }
}

// A new layer shows from the first second to the last whole second of the
// source.
TEST(WatermarkLayers, NewLayersCoverTheWholeSource) {
    const struct {
        int64_t durationUs;
        int32_t end;
    } cases[] = {{0, 0}, {999999, 0}, {1000000, 1}, {10500000, 10}, {7199999999, 7199}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.durationUs);
        TWmFont font;
        font.Size = kWmDefaultFontSize;
        const TWmLayerRec text =
            WmNewTextLayer(font, true, kWmDefaultBackColour, 125, {1, 2, 3, 4}, c.durationUs);
        EXPECT_EQ(text.LayerKind, kWmTextLayer);
        EXPECT_EQ(text.StartTime, 0);
        EXPECT_EQ(text.EndTime, c.end);
        EXPECT_EQ((TWmPlace{text.TextLeft, text.TextTop, text.TextWidth, text.TextHeight}),
                  (TWmPlace{1, 2, 3, 4}));
        EXPECT_EQ(text.TextOpacity, 125);
        EXPECT_TRUE(text.HasBackColor);
        EXPECT_EQ(text.Font.Size, kWmDefaultFontSize);

        const TWmLayerRec image = WmNewImageLayer("a.png", 60, {5, 6, 7, 8}, c.durationUs);
        EXPECT_EQ(image.LayerKind, kWmImageLayer);
        EXPECT_EQ(image.ImageFile, "a.png");
        EXPECT_EQ(image.ImageOpacity, 60);
        EXPECT_EQ((TWmPlace{image.ImageLeft, image.ImageTop, image.ImageWidth, image.ImageHeight}),
                  (TWmPlace{5, 6, 7, 8}));
        EXPECT_EQ(image.StartTime, 0);
        EXPECT_EQ(image.EndTime, c.end);
    }
}

// Both ends of the range are included; the frame's second is cut, not
// rounded.
TEST(WatermarkLayers, ShownWithinItsSecondsBothIncluded) {
    TWmLayerRec layer;
    layer.StartTime = 2;
    layer.EndTime = 4;
    const struct {
        int64_t ptsUs;
        bool shown;
    } cases[] = {{0, false},      {1999999, false}, {2000000, true}, {3500000, true},
                 {4999999, true}, {5000000, false}, {-1, false}};
    for (const auto& c : cases)
        EXPECT_EQ(WmLayerShownAt(layer, c.ptsUs), c.shown) << c.ptsUs;
}

TEST(WatermarkLayers, PlacesRoundToWholePixels) {
    EXPECT_EQ(WmRoundedPlace(10.4, 10.5, 99.49, 0.5), (TWmPlace{10, 11, 99, 1}));
    EXPECT_EQ(WmRoundedPlace(-2.5, -0.4, 0, 3), (TWmPlace{-3, 0, 0, 3}));

    // A layer centred on the picture's middle; odd sizes land on half pixels.
    const TWmPoint even = WmCentredCorner(320, 240, 100, 40);
    EXPECT_DOUBLE_EQ(even.X, 270);
    EXPECT_DOUBLE_EQ(even.Y, 220);
    const TWmPoint odd = WmCentredCorner(320, 240, 101, 41);
    EXPECT_DOUBLE_EQ(odd.X, 269.5);
    EXPECT_DOUBLE_EQ(odd.Y, 219.5);
}

// The sizes a stored layer is drawn at: a text layer its stored size with
// negative sides as 0; an image its placed size, or its own without one.
TEST(WatermarkLayers, StoredSizes) {
    TWmRec text = StoredText();
    EXPECT_EQ(WmStoredTextPlace(text), (TWmPlace{12, 34, 90, 40}));
    text.TextWidth = -5;
    text.TextHeight = 0;
    EXPECT_EQ(WmStoredTextPlace(text), (TWmPlace{12, 34, 0, 0}));

    const struct {
        int32_t width, height;
        TWmPlace place;
    } cases[] = {
        {64, 32, {5, 6, 64, 32}},   // placed
        {0, 32, {5, 6, 200, 100}},  // no width: the image's own size
        {64, -1, {5, 6, 200, 100}}, // no height
        {0, 0, {5, 6, 200, 100}},
    };
    for (const auto& c : cases) {
        TWmRec image = StoredImage();
        image.ImageWidth = c.width;
        image.ImageHeight = c.height;
        EXPECT_EQ(WmStoredImagePlace(image, 200, 100), c.place) << c.width << "x" << c.height;
    }
}

TEST(WatermarkLayers, SecondsAndSliderPositions) {
    const struct {
        int64_t us;
        int32_t whole;
        int64_t rounded;
    } seconds[] = {{0, 0, 0},       {499999, 0, 0},     {500000, 0, 1},    {1499999, 1, 1},
                   {1500000, 1, 2}, {10000000, 10, 10}, {-1500000, -1, -2}};
    for (const auto& c : seconds) {
        EXPECT_EQ(WmWholeSeconds(c.us), c.whole) << c.us;
        EXPECT_EQ(WmRoundedSeconds(c.us), c.rounded) << c.us;
    }

    const struct {
        int maximum;
        int64_t pts, duration;
        int position;
    } slider[] = {
        {10, 0, 10000000, 0},         {10, 5000000, 10000000, 5}, {10, 9999999, 10000000, 9},
        {10, 10000000, 10000000, 10}, {7, 5000000, 10000000, 3},  {10, 5000000, 0, 0},
        {10, 5000000, -4, 0},
    };
    for (const auto& c : slider)
        EXPECT_EQ(WmSliderPosition(c.maximum, c.pts, c.duration), c.position)
            << c.maximum << " " << c.pts << " " << c.duration;
}

TEST(WatermarkLayers, CropFrameIsThePictureWithoutTheMargins) {
    TlvFilesRecord job;
    EXPECT_EQ(WmCropFrame(job, 640, 360), (TWmPlace{0, 0, 640, 360}));
    job.CropLeft = 10;
    job.CropTop = 20;
    job.CropRight = 30;
    job.CropBottom = 40;
    EXPECT_EQ(WmCropFrame(job, 640, 360), (TWmPlace{10, 20, 600, 300}));
}

// The colour lists: twenty named colours, each once, with the defaults of a
// new layer among them so that the lists show them by name.
TEST(WatermarkLayers, StandardColours) {
    const auto colours = WmStandardColours();
    ASSERT_EQ(colours.size(), 20u);
    std::set<uint32_t> values;
    std::set<std::string> names;
    for (const TWmNamedColour& c : colours) {
        values.insert(c.Bgr);
        names.insert(c.Name);
        EXPECT_EQ(c.Bgr & 0xFF000000u, 0u) << c.Name;
    }
    EXPECT_EQ(values.size(), colours.size());
    EXPECT_EQ(names.size(), colours.size());
    EXPECT_TRUE(values.count(kWmDefaultFontColour));
    EXPECT_TRUE(values.count(kWmDefaultBackColour));
    EXPECT_EQ(std::string(colours[12].Name), "Blue");
    EXPECT_EQ(colours[12].Bgr, WmBgr(0, 0, 255));
    EXPECT_EQ(WmBgr(0x12, 0x34, 0x56), 0x563412u);
    EXPECT_TRUE(kWmFirstFontSize <= kWmDefaultFontSize && kWmDefaultFontSize <= kWmLastFontSize);
}
