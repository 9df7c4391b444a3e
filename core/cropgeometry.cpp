#include "cropgeometry.h"

#include "effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Nearest integer, an exact half going to the even neighbour (the media
// runtime keeps the rounding mode at round-to-nearest).
int NearestEven(double v) {
    return static_cast<int>(std::nearbyint(v));
}

} // namespace

int EvenTowardZero(int v) {
    return v / 2 * 2;
}

TCropRect FitRect(int width, int height, int boxWidth, int boxHeight) {
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return {0, 0, std::max(boxWidth, 0), std::max(boxHeight, 0)};
    const double a = static_cast<double>(width) / boxWidth;
    const double b = static_cast<double>(height) / boxHeight;
    if (a >= b) {
        const int m = NearestEven((boxHeight - height / a) / 2);
        return {0, m, boxWidth, boxHeight - 2 * m};
    }
    const int m = NearestEven((boxWidth - width / b) / 2);
    return {m, 0, boxWidth - 2 * m, boxHeight};
}

TCropRect ShrinkRect(const TCropRect& r, int by) {
    return {r.Left + by, r.Top + by, r.Width - 2 * by, r.Height - 2 * by};
}

TCropRect RectFromMargins(const TCropMargins& margins, const TCropRect& picture) {
    return {picture.Left + margins.Left, picture.Top + margins.Up,
            picture.Width - margins.Left - margins.Right,
            picture.Height - margins.Up - margins.Down};
}

TCropMargins MarginsFromRect(const TCropRect& rect, const TCropRect& picture) {
    TCropMargins m;
    m.Up = std::max(rect.Top - picture.Top, 0);
    m.Down = std::max(picture.Bottom() - rect.Bottom(), 0);
    m.Left = std::max(rect.Left - picture.Left, 0);
    m.Right = std::max(picture.Right() - rect.Right(), 0);
    return m;
}

TCropMargins SourceMargins(const TCropMargins& view, int sourceWidth, int sourceHeight,
                           const TCropRect& picture) {
    TCropMargins m;
    if (picture.Width <= 0 || picture.Height <= 0)
        return m;
    const auto scaled = [](int margin, int source, int shown) {
        return EvenTowardZero(
            NearestEven(static_cast<double>(margin) * source / static_cast<double>(shown)));
    };
    m.Up = scaled(view.Up, sourceHeight, picture.Height);
    m.Down = scaled(view.Down, sourceHeight, picture.Height);
    m.Left = scaled(view.Left, sourceWidth, picture.Width);
    m.Right = scaled(view.Right, sourceWidth, picture.Width);
    return m;
}

TCropRect ConfineRect(TCropRect rect, const TCropRect& picture, const TCropRect& saved,
                      bool moving) {
    // Left and top: onto the picture's edge; a resize keeps the opposite
    // edge where the press found it, a move keeps the size.
    if (picture.Left - rect.Left > 2) {
        if (!moving)
            rect.Width = saved.Right() - picture.Left;
        rect.Left = picture.Left;
    }
    if (picture.Top - rect.Top > 2) {
        if (!moving)
            rect.Height = saved.Bottom() - picture.Top;
        rect.Top = picture.Top;
    }
    // Right and bottom: a move pushes the rectangle back with its size; a
    // resize puts the near edge back and the far edge on the picture's edge.
    if (rect.Right() - picture.Right() > 2) {
        if (moving) {
            rect.Left = picture.Right() - rect.Width;
        } else {
            rect.Left = saved.Left;
            rect.Width = picture.Right() - saved.Left;
        }
    }
    if (rect.Bottom() - picture.Bottom() >= 2) {
        if (moving) {
            rect.Top = picture.Bottom() - rect.Height;
        } else {
            rect.Top = saved.Top;
            rect.Height = picture.Bottom() - saved.Top;
        }
    }
    return rect;
}

bool EffectsOn(const TEffectValues& e) {
    return e.Brightness != 255 || e.Contrast != 0 || e.Saturation != 255 || e.Exposure != 0;
}

TBitmap CropOutput(const TBitmap& frame, const TCropMargins& crop, const TEffectValues& effects) {
    if (frame.Empty())
        return {};
    const int w = frame.Width(), h = frame.Height();
    const int left = std::clamp(crop.Left, 0, w - 1);
    const int right = std::clamp(crop.Right, 0, w - 1 - left);
    const int top = std::clamp(crop.Up, 0, h - 1);
    const int bottom = std::clamp(crop.Down, 0, h - 1 - top);
    TBitmap out(w - left - right, h - top - bottom);
    for (int y = 0; y < out.Height(); ++y)
        std::memcpy(out.ScanLine(y), frame.ScanLine(y + top) + left * 3,
                    static_cast<size_t>(out.Width()) * 3);
    // Both passes work pixel by pixel, so processing only the kept region
    // gives the same pixels as processing the whole frame and cropping.
    if (EffectsOn(effects)) {
        ApplyColorEffects(out, effects.Brightness, effects.Contrast, effects.Saturation);
        ApplyExposure(out, static_cast<float>(effects.Exposure));
    }
    return out;
}
