/*
 * Presents the player's video in one SDL window with its own renderer. Open creates the window and
 * renderer, or only resizes a window that already exists. PollEvents turns SDL's event queue into
 * window events and keeps the drawing area's size current. ShowPicture and ShowImage upload frames
 * into streaming textures cached by TextureFor, then present them. Close releases textures,
 * renderer and window in that order. The sizes, counters and title sit in atomics or behind a
 * mutex, so other threads can read them while one thread does the drawing.
 */
#include "sdlwindow.h"

#include "bitmap.h"
#include "ffapi.h"

namespace player {

bool TSdlWindow::Open(int width, int height, std::string& error) {
    // Non-positive sizes fail before SDL is touched, so no SDL error text is appended.
    if (width <= 0 || height <= 0) {
        error = "SDL: could not set video mode.";
        return false;
    }
    // An existing window keeps its renderer and textures. SDL is asked to resize it only when the
    // size differs.
    if (window_) {
        int current = 0, currentHeight = 0;
        sdl::SDL_GetWindowSize(window_, &current, &currentHeight);
        if (current != width || currentHeight != height)
            sdl::SDL_SetWindowSize(window_, width, height);
    } else {
        window_ =
            sdl::SDL_CreateWindow(kOwnWindowTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                  width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        if (window_)
            renderer_ = sdl::SDL_CreateRenderer(window_, -1, 0);
        // If either creation fails, Close destroys whatever was made, so a failed Open leaves no
        // window or renderer behind.
        if (!window_ || !renderer_) {
            error = std::string("SDL: could not set video mode. ") + sdl::SDL_GetError();
            Close();
            return false;
        }
        sdl::SDL_SetWindowTitle(window_, kOwnWindowTitle);
        // Title reads title_ from other threads, so it is written under the mutex. It holds the
        // title SDL reports back, not the constant passed in.
        std::lock_guard lock(titleMutex_);
        title_ = sdl::SDL_GetWindowTitle(window_);
    }
    width_ = width;
    height_ = height;
    open_ = true;
    return true;
}

// Textures go before their renderer and the renderer before its window. With nothing open, only
// the fields are reset.
void TSdlWindow::Close() {
    if (picture_)
        sdl::SDL_DestroyTexture(picture_);
    if (image_)
        sdl::SDL_DestroyTexture(image_);
    if (renderer_)
        sdl::SDL_DestroyRenderer(renderer_);
    if (window_)
        sdl::SDL_DestroyWindow(window_);
    picture_ = image_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    // Zeroed texture sizes make TextureFor build new textures after the next Open.
    pictureWidth_ = pictureHeight_ = imageWidth_ = imageHeight_ = 0;
    open_ = false;
    width_ = height_ = 0;
    std::lock_guard lock(titleMutex_);
    title_.clear();
}

std::string TSdlWindow::Title() const {
    std::lock_guard lock(titleMutex_);
    return title_;
}

void TSdlWindow::PollEvents(std::vector<TWindowEvent>& events) {
    SDL_Event event;
    while (sdl::SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            events.push_back({TWindowEvent::Quit});
            break;
        case SDL_WINDOWEVENT:
            // Resize events update width_ and height_, so ClientSize follows a user's resizing
            // without another Open.
            if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                width_ = event.window.data1;
                height_ = event.window.data2;
                events.push_back({TWindowEvent::Resized, event.window.data1, event.window.data2});
            } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                events.push_back({TWindowEvent::Exposed});
            }
            break;
        case SDL_KEYDOWN:
            events.push_back({TWindowEvent::KeyDown, 0, 0, event.key.keysym.sym});
            break;
        default:
            break; // mouse motion and the rest mean nothing to the player
        }
    }
}

void TSdlWindow::ClientSize(int& width, int& height) {
    width = width_;
    height = height_;
}

TDisplayRect TSdlWindow::LastTarget() const {
    return {lastLeft_, lastTop_, lastWidth_, lastHeight_};
}

// Returns the cached texture when the size matches; otherwise it destroys it and makes a new
// streaming one. For example, a 1280x720 picture after a 640x480 one replaces the texture, and a
// second 1280x720 reuses it. The format is not compared, because each cache is always used with
// one format.
SDL_Texture* TSdlWindow::TextureFor(SDL_Texture*& texture, uint32_t format, int width, int height,
                                    int& textureWidth, int& textureHeight) {
    if (texture && textureWidth == width && textureHeight == height)
        return texture;
    if (texture)
        sdl::SDL_DestroyTexture(texture);
    texture = sdl::SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    // A failed creation records 0 x 0, so the next call tries again.
    textureWidth = texture ? width : 0;
    textureHeight = texture ? height : 0;
    return texture;
}

void TSdlWindow::ShowPicture(const TYuvPicture& picture, const TDisplayRect& target,
                             int /*displayWidth*/, int /*displayHeight*/) {
    if (!renderer_ || picture.Width <= 0 || picture.Height <= 0)
        return;
    SDL_Texture* texture = TextureFor(picture_, SDL_PIXELFORMAT_IYUV, picture.Width, picture.Height,
                                      pictureWidth_, pictureHeight_);
    // A failed upload returns before clearing, so the previous frame stays on screen.
    if (!texture || sdl::SDL_UpdateYUVTexture(
                        texture, nullptr, picture.Planes[0], picture.Linesize[0], picture.Planes[1],
                        picture.Linesize[1], picture.Planes[2], picture.Linesize[2]) != 0)
        return;
    // Clearing to black first fills whatever lies outside the target rectangle.
    sdl::SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl::SDL_RenderClear(renderer_);
    const SDL_Rect rect{target.Left, target.Top, target.Width, target.Height};
    sdl::SDL_RenderCopy(renderer_, texture, nullptr, &rect);
    sdl::SDL_RenderPresent(renderer_);
    lastLeft_ = target.Left;
    lastTop_ = target.Top;
    lastWidth_ = target.Width;
    lastHeight_ = target.Height;
    ++presented_;
}

void TSdlWindow::ShowImage(const TBitmap& image) {
    if (!renderer_ || image.Empty())
        return;
    SDL_Texture* texture = TextureFor(image_, SDL_PIXELFORMAT_BGR24, image.Width(), image.Height(),
                                      imageWidth_, imageHeight_);
    if (!texture || sdl::SDL_UpdateTexture(texture, nullptr, image.Bits(), image.RowBytes()) != 0)
        return;
    // A null destination rectangle stretches the image over the whole area, which is why no clear
    // is needed.
    sdl::SDL_RenderCopy(renderer_, texture, nullptr, nullptr);
    sdl::SDL_RenderPresent(renderer_);
    ++presented_;
}

} // namespace player
