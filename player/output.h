// The player's drawing rules, free of threads and windows: where a picture
// goes in the display, how a bitmap subtitle is blended into a picture and
// how the sound's waveform is drawn.
#pragma once

#include "ffapi.h"
#include "videosink.h"

#include <cstdint>
#include <vector>

class TBitmap;

namespace player {

// The display size when nothing else gives one.
inline constexpr int kDefaultDisplayWidth = 640;
inline constexpr int kDefaultDisplayHeight = 480;

// The shape a picture is shown with: `aspectRatio` > 0 forces it; < 0 fills
// the display (when its size is known); 0 keeps the picture's own shape
// (sample aspect `sar`, 1 when missing, times width / height).
double PictureAspect(float aspectRatio, int displayWidth, int displayHeight, AVRational sar,
                     int width, int height);

// The largest even-sized rectangle of shape `aspect` that fits the display,
// centred in it.
TDisplayRect PictureRect(int displayWidth, int displayHeight, double aspect);

// Blends one bitmap subtitle rectangle (palette already in alpha, Y, U, V)
// into a YUV 4:2:0 picture, clipped to the picture.
void BlendSubtitleRect(uint8_t* const planes[3], const int linesize[3], int width, int height,
                       const AVSubtitleRect& rect);

// The ring position the waveform starts at: the sample being heard, moved
// back to a rising zero crossing where one is near. `previousStart` is kept
// while paused.
int WaveformStart(const std::vector<int16_t>& ring, int writeIndex, int unplayedBytes,
                  int64_t callbackTime, int64_t now, int sampleRate, int channels,
                  int displayWidth);

// Draws the waveform of `channels` interleaved channels from `start` into
// `image` (its size is the display's): black, one band per channel, white
// bars from each band's centre line, white lines between the bands.
void DrawWaveform(TBitmap& image, const std::vector<int16_t>& ring, int start, int channels);

} // namespace player
