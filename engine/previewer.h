// The preview window of a conversion task: shows encoded pictures in a
// small always-on-top tool window while the task converts.
//
// The window itself is a PreviewSurface, provided by the application (a
// Qt tool window) through a process-wide factory; without a factory the
// previewer keeps its state and draws nothing. All surface calls happen in
// the main thread; Frame is called by the task's worker and waits while the
// main thread draws.
#pragma once

#include "bitmap.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the surface reports back; called in the main thread.
class PreviewSurfaceEvents {
public:
    virtual ~PreviewSurfaceEvents() = default;
    // The user asked to close the window; the surface closes itself after.
    virtual void CloseRequested() = 0;
    // Mouse buttons on the window, at screen coordinates.
    enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
    virtual void PointerPressed(TMouseButton button, int screenX, int screenY) = 0;
    virtual void PointerMoved(int screenX, int screenY) = 0;
    virtual void PointerReleased(TMouseButton button) = 0;
};

// The window, as the previewer drives it. Every call comes from the main
// thread; the surface is destroyed in the main thread too.
class PreviewSurface {
public:
    virtual ~PreviewSurface() = default;
    // Shows the window: stays on top, tool-window border with only a close
    // button, centred on the screen, client area `width` x `height`.
    virtual void Open(int width, int height) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    // Draws the picture at the top-left corner of the client area, unscaled.
    virtual void Draw(const TBitmap& picture) = 0;
    // Lets the window system move the window with the pointer (a drag
    // started inside the client area). False when it cannot; the previewer
    // then moves the window itself.
    virtual bool StartSystemMove() = 0;
    // Top-left corner of the window on the screen, and moving it there.
    virtual void Position(int& x, int& y) const = 0;
    virtual void MoveTo(int x, int y) = 0;
};

// Creates a surface that reports to `events` (which outlives it).
using TPreviewSurfaceFactory =
    std::function<std::unique_ptr<PreviewSurface>(PreviewSurfaceEvents& events)>;

// Installs the factory for every previewer created afterwards; an empty
// function leaves previewers without a window. Call from the main thread.
void SetPreviewSurfaceFactory(TPreviewSurfaceFactory factory);

class TPreviewer : private PreviewSurfaceEvents {
public:
    TPreviewer();
    // Frees the window in the main thread (waiting for it from elsewhere).
    ~TPreviewer() override;
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Shows one picture (owned by the caller, valid during the call) with
    // its frame number and time in microseconds, in the main thread, and
    // waits until it is drawn. True while the user has not closed the
    // window; false once closed (the task then stops previewing).
    bool Frame(const TBitmap& bitmap, int32_t frameNumber, int64_t pts);

    // Refuses further pictures without the user closing anything: the task
    // switched its preview off while a picture may be on its way.
    void Discard() { discarded_.store(true); }

    bool Closed() const { return closed_.load(); }
    // The client size fixed by the first picture; 0 x 0 before it.
    int WindowWidth() const { return windowWidth_; }
    int WindowHeight() const { return windowHeight_; }

private:
    void ShowFrame(); // main thread
    void CloseRequested() override;
    void PointerPressed(TMouseButton button, int screenX, int screenY) override;
    void PointerMoved(int screenX, int screenY) override;
    void PointerReleased(TMouseButton button) override;

    std::unique_ptr<PreviewSurface> surface_; // main thread
    bool windowCreated_ = false;              // main thread
    int windowWidth_ = 0, windowHeight_ = 0;  // main thread
    std::atomic<bool> closed_{false};         // set in the main thread, read by the worker
    std::atomic<bool> discarded_{false};
    // The picture being shown: set by Frame, read by ShowFrame while Frame waits.
    const TBitmap* bitmap_ = nullptr;
    int32_t frameNumber_ = 0;
    int64_t pts_ = 0;
    // Dragging without the window system's help (main thread).
    bool dragging_ = false;
    int dragOffsetX_ = 0, dragOffsetY_ = 0;
};
