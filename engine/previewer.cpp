/*
 * Installs a process-wide surface factory under a mutex and implements TPreviewer on top of it.
 * Frame runs on the task's worker: it records a pointer to the caller's bitmap and its time, has
 * ShowFrame run in the main thread, then clears the pointer. ShowFrame builds the surface from the
 * factory on the first picture and draws every picture with its time as the caption. The surface
 * calls the pointer handlers, which either pass a drag to the window system or move the window by
 * the offset taken at the press.
 */
#include "previewer.h"

#include "mainthread.h"
#include "utils.h"

#include <mutex>
#include <utility>

namespace {

std::mutex gFactoryMutex; // guards gFactory
TPreviewSurfaceFactory gFactory;

// Returns a copy taken under the lock, so the factory runs without the mutex held.
TPreviewSurfaceFactory CurrentFactory() {
    std::lock_guard lock(gFactoryMutex);
    return gFactory;
}

} // namespace

void SetPreviewSurfaceFactory(TPreviewSurfaceFactory factory) {
    std::lock_guard lock(gFactoryMutex);
    gFactory = std::move(factory);
}

TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer() {
    RunInMainThread([this] { surface_.reset(); });
}

bool TPreviewer::Frame(const TBitmap& bitmap, int32_t frameNumber, int64_t pts) {
    // A discarded previewer skips the picture but still reports true until the user closes the
    // window.
    if (closed_.load() || discarded_.load())
        return !closed_.load();
    bitmap_ = &bitmap;
    frameNumber_ = frameNumber;
    pts_ = pts;
    RunInMainThread([this] { ShowFrame(); });
    // The bitmap is valid only during this call; ShowFrame returns early on a null pointer.
    bitmap_ = nullptr;
    return !closed_.load();
}

void TPreviewer::ShowFrame() {
    if (closed_.load() || discarded_.load() || !bitmap_)
        return;
    // The flag is set even when there is no factory or it returns null, so the factory is asked
    // only once.
    if (!windowCreated_) {
        // The first picture fixes the window's size for the rest of the task.
        windowCreated_ = true;
        windowWidth_ = bitmap_->Width();
        windowHeight_ = bitmap_->Height();
        if (TPreviewSurfaceFactory factory = CurrentFactory())
            surface_ = factory(*this);
        if (surface_)
            surface_->Open(windowWidth_, windowHeight_);
    }
    if (!surface_)
        return;
    surface_->SetCaption(FormatDuration(pts_));
    surface_->Draw(*bitmap_);
}

void TPreviewer::CloseRequested() {
    closed_.store(true);
    dragging_ = false;
}

// The window has no caption worth aiming at, so a press anywhere in the
// picture drags it.
void TPreviewer::PointerPressed(TMouseButton button, int screenX, int screenY) {
    if (button != mbLeft || !surface_)
        return;
    if (surface_->StartSystemMove())
        return;
    int x = 0, y = 0;
    surface_->Position(x, y);
    // Pointer at 500,300 with the window at 400,250 gives an offset of 100,50; a move to 600,320
    // then puts the window at 500,270.
    dragOffsetX_ = screenX - x;
    dragOffsetY_ = screenY - y;
    dragging_ = true;
}

void TPreviewer::PointerMoved(int screenX, int screenY) {
    if (dragging_ && surface_)
        surface_->MoveTo(screenX - dragOffsetX_, screenY - dragOffsetY_);
}

void TPreviewer::PointerReleased(TMouseButton button) {
    if (button == mbLeft)
        dragging_ = false;
}
