// Draws a job's picture effects and watermark layers into converted frames.
// One renderer serves one conversion task: image layers are read from disk
// once, the first time they are needed, and kept for the following frames.
// Runs in the conversion's worker thread; it only touches the frame it is
// given and its own pictures.
#pragma once

#include "bitmap.h"
#include "joblist.h"

#include <QFont>
#include <QImage>

#include <map>
#include <set>

class TWatermarkRenderer {
public:
    // The renderer reads `job` on every frame; the job must not change while
    // the task runs (the progress window is modal).
    explicit TWatermarkRenderer(const TlvFilesRecord& job) : job_(job) {}

    // Applies the effects, then every layer whose whole-second range holds
    // `ptsUs`. Returns false, with the frame left as it was decoded, when an
    // image layer's file cannot be read (reported once per file in the log).
    bool Render(TBitmap& frame, int64_t ptsUs);

    // Whether the job changes frames at all (non-neutral effects or layers).
    static bool NeedsHook(const TlvFilesRecord& job);

private:
    void DrawText(TBitmap& frame, const TWmRec& layer);
    const TBitmap* Image(const std::string& file);

    const TlvFilesRecord& job_;
    std::map<std::string, TBitmap> images_; // image layers, by file
    std::set<std::string> unreadable_;      // files already reported
};

// The font of a text layer: sizes are points on a 96 dpi screen, as the
// dialogs show them and the converted frames get them.
QFont WatermarkFont(const TWmFont& font);
// A bitmap seen as a QImage over the same pixels (no copy); the one over a
// const bitmap is read-only (painting on it detaches a copy), so it takes
// no writable rows from a lent bitmap.
QImage ImageOf(TBitmap& bitmap);
QImage ImageOf(const TBitmap& bitmap);
// A 24-bit bitmap holding `image`.
TBitmap BitmapOf(const QImage& image);
