// Where the player shows its pictures when it plays inside an application's
// panel. The application implements it with its own toolkit; tests record
// what arrives. All calls come from the player's play thread.
#pragma once

#include <cstdint>

class TBitmap;

namespace player {

// A rectangle in display coordinates.
struct TDisplayRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TDisplayRect&) const = default;
};

// A YUV 4:2:0 picture lent for the duration of one call.
struct TYuvPicture {
    const uint8_t* Planes[3] = {};
    int Linesize[3] = {};
    int Width = 0;
    int Height = 0;
};

class VideoSink {
public:
    virtual ~VideoSink() = default;
    // The current size of the panel's drawing area in pixels.
    virtual void ClientSize(int& width, int& height) = 0;
    // Shows `picture` scaled into `target`, inside a display area of
    // `displayWidth` x `displayHeight`; the area outside `target` is left as
    // it is.
    virtual void ShowPicture(const TYuvPicture& picture, const TDisplayRect& target,
                             int displayWidth, int displayHeight) = 0;
    // Shows a drawn image that covers the whole display area (the sound's
    // waveform when there is no picture).
    virtual void ShowImage(const TBitmap& image) = 0;
};

} // namespace player
