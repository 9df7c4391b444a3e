/*
 * Applies a job's brightness, contrast, saturation, exposure and timed text or image layers to a
 * 24-bit BGR frame. Helpers view bitmaps as QImages and build fonts from the job's point sizes.
 * Render first checks that every image layer active at the frame's second can be loaded, using a
 * per-renderer cache that also remembers failed files. It then applies the colour effects and
 * draws the layers in list order.
 */
#include "watermarkrenderer.h"

#include "effects.h"
#include "fflog.h"

#include <QFont>
#include <QPainter>

#include <cstring>
#include <utility>

namespace {

// 0x00BBGGRR as a Qt colour.
QColor ColourOf(uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

} // namespace

QFont WatermarkFont(const TWmFont& f) {
    QFont font(QString::fromStdString(f.Name));
    // Converts points to pixels at 96 dpi, rounding to nearest by adding half of 72. 9 pt gives
    // (864 + 36) / 72 = 12 px and 10 pt gives 13; sizes of 0 or less still give 1.
    font.setPixelSize(std::max(1, (f.Size * 96 + 36) / 72));
    font.setBold(f.Bold);
    font.setItalic(f.Italic);
    font.setUnderline(f.Underline);
    font.setStrikeOut(f.StrikeOut);
    return font;
}

QImage ImageOf(TBitmap& bitmap) {
    return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(),
                  QImage::Format_BGR888);
}

QImage ImageOf(const TBitmap& bitmap) {
    return QImage(bitmap.Bits(), bitmap.Width(), bitmap.Height(), bitmap.RowBytes(),
                  QImage::Format_BGR888);
}

TBitmap BitmapOf(const QImage& image) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    TBitmap bitmap(bgr.width(), bgr.height());
    // Rows are copied one at a time, width * 3 bytes each, because the two buffers may pad their
    // rows differently.
    const size_t bytes = static_cast<size_t>(bgr.width()) * 3;
    for (int y = 0; y < bgr.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), bgr.constScanLine(y), bytes);
    return bitmap;
}

bool TWatermarkRenderer::NeedsHook(const TlvFilesRecord& job) {
    // Brightness 255, contrast 0, saturation 255 and exposure 0 are the values that leave a frame
    // unchanged.
    return job.Brightness != 255 || job.Contrast != 0 || job.Saturation != 255 ||
           job.Exposure != 0 || !job.WaterMarks.empty();
}

const TBitmap* TWatermarkRenderer::Image(const std::string& file) {
    const auto found = images_.find(file);
    if (found != images_.end())
        return &found->second;
    // A file that failed once is neither read nor logged again.
    if (unreadable_.count(file))
        return nullptr;
    const QImage image(QString::fromStdString(file));
    if (image.isNull()) {
        unreadable_.insert(file);
        FFLogger().Log(nullptr, llError, "Cannot read the watermark image \"" + file + "\".");
        return nullptr;
    }
    return &images_.emplace(file, BitmapOf(image)).first->second;
}

void TWatermarkRenderer::DrawText(TBitmap& frame, const TWmRec& layer) {
    if (layer.TextWidth <= 0 || layer.TextHeight <= 0)
        return;
    TBitmap box(layer.TextWidth, layer.TextHeight);
    QImage boxImage = ImageOf(box);
    QPainter painter(&boxImage);
    if (layer.HasBackColor) {
        painter.fillRect(boxImage.rect(), ColourOf(layer.BackColor));
        painter.setBackgroundMode(Qt::OpaqueMode);
        painter.setBackground(ColourOf(layer.BackColor));
    } else {
        // The frame shows through behind the letters; it is only read here.
        const QImage frameImage = ImageOf(std::as_const(frame));
        // Only the region under the box is copied, placed at the box's origin. Blending the box
        // back therefore changes only the pixels where letters were drawn.
        painter.drawImage(QPoint(0, 0), frameImage,
                          QRect(layer.TextLeft, layer.TextTop, layer.TextWidth, layer.TextHeight));
    }
    painter.setFont(WatermarkFont(layer.Font));
    painter.setPen(ColourOf(layer.Font.Color));
    painter.drawText(QRect(0, 0, layer.TextWidth, layer.TextHeight),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(layer.Text));
    // Painting must end before BlendBitmap reads the box's pixels.
    painter.end();
    BlendBitmap(frame, box, layer.TextLeft, 1, layer.TextOpacity, layer.TextTop);
}

bool TWatermarkRenderer::Render(TBitmap& frame, int64_t ptsUs) {
    // An unreadable image leaves the whole frame as decoded: check first.
    const int64_t second = ptsUs / 1000000;
    // Times are compared in whole seconds: 2,500,000 µs gives 2, so a layer spanning 2..2 shows
    // from 2.0 s until just before 3.0 s.
    for (const TWmRec& layer : job_.WaterMarks)
        if (layer.LayerKind == 1 && !layer.ImageFile.empty() && layer.StartTime <= second &&
            second <= layer.EndTime && !Image(layer.ImageFile))
            return false;

    // The effects run before the layers, so watermarks keep their own colours.
    if (job_.Brightness != 255 || job_.Contrast != 0 || job_.Saturation != 255)
        ApplyColorEffects(frame, job_.Brightness, job_.Contrast, job_.Saturation);
    if (job_.Exposure != 0)
        ApplyExposure(frame, static_cast<float>(job_.Exposure));

    for (const TWmRec& layer : job_.WaterMarks) {
        if (layer.StartTime > second || second > layer.EndTime)
            continue;
        // Image() cannot return null here, because the first loop already returned false for any
        // active image layer whose file failed.
        if (layer.LayerKind == 0 && !layer.Text.empty())
            DrawText(frame, layer);
        else if (layer.LayerKind == 1 && !layer.ImageFile.empty())
            BlendBitmap(frame, *Image(layer.ImageFile), layer.ImageLeft, 1, layer.ImageOpacity,
                        layer.ImageTop);
    }
    return true;
}
