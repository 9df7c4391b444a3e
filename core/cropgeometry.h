// The arithmetic of the crop dialog: where a picture is drawn inside a box,
// how the crop rectangle over the drawn picture maps to margins in preview
// and in source pixels, how a dragged rectangle is kept on the picture, and
// the cropped and colour-processed output picture. Pure functions, no
// toolkit.
#pragma once

#include "bitmap.h"

#include <cstdint>

// A rectangle: left and top edges, width and height. Right() and Bottom()
// are the first column and row past it.
struct TCropRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    bool operator==(const TCropRect&) const = default;
};

// Margins of a crop: how much is cut away at each side.
struct TCropMargins {
    int Up = 0;
    int Left = 0;
    int Right = 0;
    int Down = 0;
    bool operator==(const TCropMargins&) const = default;
};

// The four picture effects as the dialog's sliders hold them.
struct TEffectValues {
    int32_t Brightness = 255;
    int32_t Contrast = 0;
    int32_t Saturation = 255;
    int32_t Exposure = 0;
};

// The smallest width and height the crop rectangle is given by dragging.
inline constexpr int kMinCropSide = 10;

// v with its lowest bit cleared toward zero: 47 gives 46, -3 gives -2.
int EvenTowardZero(int v);

// Where a picture of `width` x `height` is drawn in a box of `boxWidth` x
// `boxHeight` (box coordinates): the full width or the full height of the
// box, whichever keeps the proportions, centred in the other direction.
// An empty picture or box gives the whole box.
TCropRect FitRect(int width, int height, int boxWidth, int boxHeight);

// `r` with `by` pixels taken off every side.
TCropRect ShrinkRect(const TCropRect& r, int by);

// The crop rectangle for preview margins over `picture`.
TCropRect RectFromMargins(const TCropMargins& margins, const TCropRect& picture);
// The preview margins of a rectangle over `picture`; a negative margin (the
// rectangle reaching past the picture) counts as 0.
TCropMargins MarginsFromRect(const TCropRect& rect, const TCropRect& picture);

// Preview margins over `picture` scaled to a source of `sourceWidth` x
// `sourceHeight`, rounded and then made even. An empty picture gives 0.
TCropMargins SourceMargins(const TCropMargins& view, int sourceWidth, int sourceHeight,
                           const TCropRect& picture);

// Keeps a rectangle that was just moved (`moving`) or resized on `picture`.
// An edge lies outside when it reaches more than 2 pixels past the
// picture's edge (the bottom edge: 2 pixels or more). A moved rectangle is
// pushed back onto the picture with its size; a resized one gets the
// offending edge on the picture's edge while the opposite edge goes back to
// where it was at the press (`saved`).
TCropRect ConfineRect(TCropRect rect, const TCropRect& picture, const TCropRect& saved,
                      bool moving);

// True when any effect differs from its neutral value (255, 0, 255, 0).
bool EffectsOn(const TEffectValues& effects);

// The output picture: `frame` without the source margins `crop` (clamped so
// that at least one pixel remains), with the colour pass and then the
// exposure pass applied when the effects are on. An empty frame gives an
// empty picture.
TBitmap CropOutput(const TBitmap& frame, const TCropMargins& crop, const TEffectValues& effects);
