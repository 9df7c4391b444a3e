// The player's own window: when the application gives it no panel, the
// player shows its pictures in an SDL window titled "RORerade", drawn with
// an SDL renderer (the YUV pictures uploaded into a streaming texture).
//
// Threads: the window is created, drawn, polled and destroyed by the
// player's play thread only (SDL wants a window's events pumped by the
// thread that made it); SDL's video subsystem is started beforehand by the
// thread that opens the file. The size and counters may be read anywhere.
#pragma once

#include "videosink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace player {

inline constexpr char kOwnWindowTitle[] = "RORerade";

// What happened to the window since it was last polled.
struct TWindowEvent {
    enum TKind : uint8_t { Quit, Resized, Exposed, KeyDown };
    TKind Kind = Quit;
    int Width = 0, Height = 0; // Resized: the new drawing area
    int32_t Key = 0;           // KeyDown: the SDL key code pressed
};

class TSdlWindow : public VideoSink {
public:
    TSdlWindow() = default;
    ~TSdlWindow() override { Close(); }
    TSdlWindow(const TSdlWindow&) = delete;
    TSdlWindow& operator=(const TSdlWindow&) = delete;

    // Creates the window with a drawing area of `width` x `height`, or gives
    // the open window that size. False with the reason in `error`.
    bool Open(int width, int height, std::string& error);
    // Destroys the window (nothing when none is open).
    void Close();
    bool IsOpen() const { return open_.load(); }

    // Takes the window's pending events (SDL's whole queue: the player has
    // one window at a time).
    void PollEvents(std::vector<TWindowEvent>& events);

    // VideoSink: the drawing area's size (0 x 0 before the window exists).
    void ClientSize(int& width, int& height) override;
    // Clears the window black and draws the picture into `target`.
    void ShowPicture(const TYuvPicture& picture, const TDisplayRect& target, int displayWidth,
                     int displayHeight) override;
    // Draws the image over the whole drawing area.
    void ShowImage(const TBitmap& image) override;

    // The drawing area's size and the title SDL gives the window (empty
    // while none is open).
    int Width() const { return width_.load(); }
    int Height() const { return height_.load(); }
    std::string Title() const;
    // Pictures and images drawn since the window was made.
    int Presented() const { return presented_.load(); }
    // The rectangle the last picture went into.
    TDisplayRect LastTarget() const;

private:
    SDL_Texture* TextureFor(SDL_Texture*& texture, uint32_t format, int width, int height,
                            int& textureWidth, int& textureHeight);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* picture_ = nullptr; // IYUV, pictureWidth_ x pictureHeight_
    int pictureWidth_ = 0, pictureHeight_ = 0;
    SDL_Texture* image_ = nullptr; // BGR24, imageWidth_ x imageHeight_
    int imageWidth_ = 0, imageHeight_ = 0;
    std::atomic<bool> open_{false};
    mutable std::mutex titleMutex_; // guards title_
    std::string title_;
    std::atomic<int> width_{0}, height_{0};
    std::atomic<int> presented_{0};
    std::atomic<int> lastLeft_{0}, lastTop_{0}, lastWidth_{0}, lastHeight_{0};
};

} // namespace player
