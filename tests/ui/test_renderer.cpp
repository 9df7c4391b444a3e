// Effects and watermark layers drawn into frames.
#include "fflog.h"
#include "testutil.h"
#include "watermarkrenderer.h"

#include <QtTest>

#include <climits>
#include <filesystem>

namespace {

TBitmap Black(int w, int h) {
    return TBitmap(w, h);
} // new bitmaps are zeroed

// Scans the box clipped to the bitmap at 3 bytes per pixel; any non-zero byte counts as a change.
// QRect's right() and bottom() are inclusive, so QRect(10, 8, 60, 24) covers x 10..69 and y 8..31.
bool ChangedInside(const TBitmap& bmp, QRect box) {
    for (int y = std::max(0, box.top()); y <= std::min(bmp.Height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(bmp.Width() - 1, box.right()); ++x) {
            const uint8_t* p = bmp.ScanLine(y) + x * 3;
            if (p[0] || p[1] || p[2])
                return true;
        }
    return false;
}

// Checks every pixel of the bitmap, skipping those that QRect::contains reports inside the box.
bool ChangedOutside(const TBitmap& bmp, QRect box) {
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            if (box.contains(x, y))
                continue;
            const uint8_t* p = bmp.ScanLine(y) + x * 3;
            if (p[0] || p[1] || p[2])
                return true;
        }
    return false;
}

// Builds an opaque text layer (kind 0) with a 60x24 box whose top-left is given. Start and end are
// compared against frame times in whole seconds by the test below.
TWmRec TextLayer(int left, int top, int start, int end) {
    TWmRec layer;
    layer.LayerKind = 0;
    layer.Text = "WWW";
    layer.Font.Size = 14;
    layer.Font.Bold = true;
    // All three colour bytes are 0xFF, so the text is white.
    layer.Font.Color = 0x00FFFFFF;
    layer.TextLeft = left;
    layer.TextTop = top;
    layer.TextWidth = 60;
    layer.TextHeight = 24;
    layer.TextOpacity = 255;
    layer.StartTime = start;
    layer.EndTime = end;
    return layer;
}

} // namespace

class TestRenderer : public QObject {
    Q_OBJECT

private slots:
    // A layer running from second 5 to second 5 is drawn from pts 5000000 through 5999999 us and
    // not at 6000000, so its end second is included whole.
    void textShowsDuringItsWholeSeconds() {
        TlvFilesRecord job;
        job.WaterMarks.push_back(TextLayer(10, 8, 5, 5));
        TWatermarkRenderer renderer(job);
        const QRect box(10, 8, 60, 24);
        const struct {
            int64_t pts;
            bool drawn;
        } rows[] = {{4999999, false}, {5000000, true}, {5999999, true}, {6000000, false}};
        for (const auto& r : rows) {
            TBitmap frame = Black(120, 60);
            QVERIFY(renderer.Render(frame, r.pts));
            QCOMPARE(ChangedInside(frame, box), r.drawn);
            QVERIFY(!ChangedOutside(frame, box));
        }
    }

    void layersTakeOnlyTheRowsTheyDrawOn() {
        // A lent frame tells its owner which rows were taken for writing:
        // text and image layers take their own rows (the frame behind a
        // transparent text box is only read), colour effects take all.
        struct TRows final : TBitmap::TWriteWatcher {
            int First = INT_MAX, End = INT_MIN;
            void RowsToBeWritten(int first, int end) override {
                First = std::min(First, first);
                End = std::max(End, end);
            }
        };
        TlvFilesRecord job;
        // The image's rows 40..43 lie inside the text rows 30..53, so the union checked afterwards
        // is still 30 to 54.
        job.WaterMarks.push_back(TextLayer(10, 30, 0, 10)); // transparent: rows 30-53
        TWmRec image;
        image.LayerKind = 1;
        image.ImageFile = MakeTempFolder() + "/mark.png";
        QImage mark(8, 4, QImage::Format_RGB888);
        mark.fill(Qt::red);
        QVERIFY(mark.save(QString::fromStdString(image.ImageFile)));
        image.ImageLeft = 80;
        image.ImageTop = 40; // rows 40-43
        image.ImageOpacity = 255;
        image.EndTime = 10;
        job.WaterMarks.push_back(image);
        TRows rows;
        {
            TWatermarkRenderer renderer(job);
            TBitmap frame = Black(120, 90);
            frame.Watch(&rows);
            QVERIFY(renderer.Render(frame, 0));
            // The watcher is detached before the scope ends, while rows is still in use.
            frame.Watch(nullptr);
            QVERIFY(ChangedInside(frame, QRect(10, 30, 60, 24)));
        }
        QCOMPARE(rows.First, 30);
        QCOMPARE(rows.End, 54);

        // A brightness change makes a colour pass, and that pass takes every row, 0 to 90.
        job.Brightness = 300;
        TWatermarkRenderer brighter(job);
        TBitmap frame = Black(120, 90);
        TRows all;
        frame.Watch(&all);
        QVERIFY(brighter.Render(frame, 0));
        frame.Watch(nullptr);
        QCOMPARE(all.First, 0);
        QCOMPARE(all.End, 90);
        // The image was written into a temporary folder; removing its parent deletes that folder.
        std::filesystem::remove_all(std::filesystem::path(image.ImageFile).parent_path());
    }

    // On a 120x60 frame the box at (100, 40) shows only x 100..119 and y 40..59. The box at (-30,
    // 0) shows x 0..29 and y 0..23. These two visible parts are the areas excluded from the
    // outside check.
    void backgroundBoxAndEdges() {
        TlvFilesRecord job;
        TWmRec boxed = TextLayer(100, 40, 0, 10); // reaches past the right and bottom edges
        boxed.HasBackColor = true;
        boxed.BackColor = 0x000000FF; // red
        job.WaterMarks.push_back(boxed);
        TWmRec left = TextLayer(-30, 0, 0, 10); // its right part shows at the left edge
        left.HasBackColor = true;
        left.BackColor = 0x0000FF00; // green
        job.WaterMarks.push_back(left);
        TWatermarkRenderer renderer(job);
        TBitmap frame = Black(120, 60);
        QVERIFY(renderer.Render(frame, 0));
        // Pixel (119, 59), the bottom-right corner. Byte 2 carries the red value and byte 0 must
        // stay 0.
        const uint8_t* corner = frame.ScanLine(59) + 119 * 3; // inside the red box
        QCOMPARE(int(corner[2]), 254);                        // (1 * 0 + 255 * 255) / 256
        QCOMPARE(int(corner[0]), 0);
        const uint8_t* edge = frame.ScanLine(20) + 29 * 3; // last column of the green box
        QCOMPARE(int(edge[1]), 254);
        QVERIFY(!ChangedOutside(frame, QRect(0, 0, 30, 24).united(QRect(100, 40, 20, 20))));
    }

    void imageLayersAreReadOnce() {
        const std::string folder = MakeTempFolder();
        const std::string file = folder + "mark.bmp";
        QImage green(4, 4, QImage::Format_RGB888);
        green.fill(QColor(0, 255, 0));
        QVERIFY(green.save(QString::fromStdString(file), "BMP"));
        TlvFilesRecord job;
        TWmRec layer;
        layer.LayerKind = 1;
        layer.ImageFile = file;
        layer.ImageLeft = 2;
        layer.ImageTop = 2;
        layer.ImageOpacity = 255;
        layer.StartTime = 0;
        layer.EndTime = 100;
        job.WaterMarks.push_back(layer);
        TWatermarkRenderer renderer(job);
        TBitmap frame = Black(8, 8);
        QVERIFY(renderer.Render(frame, 1000000));
        // Pixel (5, 5) lies inside the 4x4 image drawn at (2, 2), which covers 2..5. At full
        // opacity it reaches 254 by the same blend as the background box. Pixel (1, 1) lies
        // outside and stays black.
        QCOMPARE(int(frame.ScanLine(5)[5 * 3 + 1]), 254);
        QCOMPARE(int(frame.ScanLine(1)[1 * 3 + 1]), 0);
        std::filesystem::remove_all(folder); // later frames draw from memory
        TBitmap next = Black(8, 8);
        QVERIFY(renderer.Render(next, 2000000));
        QCOMPARE(int(next.ScanLine(2)[2 * 3 + 1]), 254);
    }

    void unreadableImageLeavesTheFrameAndIsReportedOnce() {
        std::vector<std::string> lines;
        // The handler captures lines by reference, so it is cleared again before the function
        // returns.
        FFLogger().SetOnLog([&](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& msg) {
            lines.push_back(msg);
        });
        TlvFilesRecord job;
        job.Brightness = 400; // an effect that would change the frame
        TWmRec layer;
        layer.LayerKind = 1;
        layer.ImageFile = "/no/such/mark.bmp";
        layer.EndTime = 100;
        job.WaterMarks.push_back(layer);
        TWatermarkRenderer renderer(job);
        for (int i = 0; i < 3; ++i) {
            TBitmap frame = Black(8, 8);
            frame.SetPixel(3, 3, 50, 50, 50);
            // Every frame, Render reports failure and the test pixel keeps its 50 even with a
            // brightness effect set. ScanLine(3)[9] is the first byte of x = 3.
            QVERIFY(!renderer.Render(frame, i * 1000000));
            QCOMPARE(int(frame.ScanLine(3)[9]), 50);
        }
        FFLogger().SetOnLog(nullptr);
        // Three failed frames produce a single log line.
        QCOMPARE(lines.size(), size_t(1));
        QCOMPARE(lines[0], std::string("Cannot read the watermark image \"/no/such/mark.bmp\"."));
    }

    void eachEffectPassHasItsOwnTest() {
        TlvFilesRecord job;
        QVERIFY(!TWatermarkRenderer::NeedsHook(job)); // 255, 0, 255 and exposure 0
        job.Exposure = 40;
        // Any non-default effect value, here exposure alone, makes NeedsHook true.
        QVERIFY(TWatermarkRenderer::NeedsHook(job));
        TWatermarkRenderer renderer(job);
        TBitmap frame = Black(2, 2);
        frame.SetPixel(0, 0, 100, 100, 100);
        QVERIFY(renderer.Render(frame, 0));
        // Only the exposure pass ran: 100 becomes 133 (the colour pass would
        // have darkened it first).
        QCOMPARE(int(frame.ScanLine(0)[0]), 133);
    }
};

QTEST_MAIN(TestRenderer)
#include "test_renderer.moc"
