// Picture operations on 24-bit bitmaps shared by the conversion hook and the
// crop dialog's preview: brightness, contrast and saturation; exposure; and
// blending one bitmap into another with an opacity. They rewrite pixels in
// place and run once per frame, so their inner loops are plain loops over
// rows with the tables built before them.
#pragma once

#include "bitmap.h"

#include <cstdint>

// Brightness 256, contrast 0 and saturation 256 leave the picture as it is;
// the program's neutral values 255, 0, 255 darken by about one step, which
// is why callers skip the pass for them. Contrast pivots around 170; 100
// counts as 99.
void ApplyColorEffects(TBitmap& bitmap, int32_t brightness, int32_t contrast, int32_t saturation);

// Positive values lift the dark and middle tones toward white; negative
// values darken. 0 is the identity.
void ApplyExposure(TBitmap& bitmap, float exposure);

// Blends `overlay` into `destination` with its top-left corner at (x, y),
// clipped to the destination: each channel becomes
// ((256 - alpha) * destination + alpha * overlay) / 256. Mode 1 is the only
// mode; alpha is 0..255.
void BlendBitmap(TBitmap& destination, const TBitmap& overlay, int x, int mode, int alpha, int y);
