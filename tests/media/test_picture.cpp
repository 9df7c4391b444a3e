// Pictures to bitmaps and back.
#include "bitmap.h"
#include "ffapi.h"
#include "ffloader.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Each test loads the engine libraries before any picture is converted.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    }
};

// A row holds width * 3 bytes, rounded up to a multiple of four. Width 4 gives 12, width 5 gives
// 15 padded to 16, and width 640 gives 1920. SizeBytes is the row bytes times the height.
TEST(Bitmap, RowsArePaddedToFourBytes) {
    const struct {
        int width;
        int row;
    } rows[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {640, 1920}};
    for (const auto& r : rows) {
        TBitmap b(r.width, 2);
        EXPECT_EQ(b.RowBytes(), r.row) << r.width;
        EXPECT_EQ(b.SizeBytes(), static_cast<size_t>(r.row) * 2);
    }
    // Bytes are stored in the order given to SetPixel. Pixel 2 of row 1 starts at offset 2 * 3 =
    // 6, so 10 lands at byte 6 and 30 at byte 8.
    TBitmap b = CreateBitmap(3, 2);
    b.SetPixel(2, 1, 10, 20, 30);
    EXPECT_EQ(b.ScanLine(1)[6], 10);
    EXPECT_EQ(b.ScanLine(1)[8], 30);
}

// A BGR24 picture whose pixels encode their position.
struct BgrPicture {
    // The whole buffer is filled with 0xEE first, so padding past each row's pixels is
    // recognisable. Each pixel then gets the bytes x * 10, y * 10 and 200, truncated to eight
    // bits.
    BgrPicture(int w, int h, int linesize) : width(w), height(h), data(linesize * h, 0xEE) {
        planes[0] = data.data();
        lines[0] = linesize;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = data.data() + y * linesize + x * 3;
                p[0] = static_cast<uint8_t>(x * 10);
                p[1] = static_cast<uint8_t>(y * 10);
                p[2] = 200;
            }
    }
    int width, height;
    std::vector<uint8_t> data;
    // Only plane 0 is used. The other entries stay null and zero to fill the four-plane arrays the
    // converter takes.
    const uint8_t* planes[4] = {};
    int lines[4] = {};
};

// Checks the pattern written by BgrPicture, within a tolerance for conversions that go through the
// scaler.
void ExpectPositions(const TBitmap& b, int tolerance) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.ScanLine(y) + x * 3;
            EXPECT_NEAR(p[0], x * 10, tolerance) << x << "," << y;
            EXPECT_NEAR(p[1], y * 10, tolerance) << x << "," << y;
            EXPECT_NEAR(p[2], 200, tolerance) << x << "," << y;
        }
}

// The linesize equals the bitmap's padded row size, so the picture is expected to be copied byte
// for byte. Note that FrameToBitmap takes the height before the width.
TEST_F(Pictures, Bgr24OfBitmapLayoutIsCopiedExactly) {
    BgrPicture pic(6, 4, TBitmap::RowBytesFor(6));
    TPictureConverter c;
    ASSERT_TRUE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, 4, 6));
    EXPECT_EQ(c.Bitmap().Width(), 6);
    EXPECT_EQ(c.Bitmap().Height(), 4);
    ExpectPositions(c.Bitmap(), 0);
}

// These linesizes differ from the bitmap's padded rows (for example 15 against 16, or 21 against
// 24), so conversion goes through the scaler and bytes may drift by one. Reusing one converter
// checks that it adapts to each new size.
TEST_F(Pictures, OddSizesAndWideRowsGoThroughTheScaler) {
    const struct { int w, h, linesize; } rows[] = {{5, 3, 15}, {5, 4, 32}, {6, 4, 64}, {7, 5, 21}};
    TPictureConverter c; // one converter, reused across sizes
    for (const auto& r : rows) {
        BgrPicture pic(r.w, r.h, r.linesize);
        ASSERT_TRUE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, r.h, r.w));
        ASSERT_EQ(c.Bitmap().Width(), r.w);
        ExpectPositions(c.Bitmap(), 1);
    }
}

// The four blocks are 8 pixels wide. With 4:2:0 chroma each chroma sample covers 2x2 pixels, so
// sampling row 8 at x = block * 8 + 4 stays clear of neighbouring colours. A tolerance of 12
// covers the loss in conversion.
TEST_F(Pictures, YuvRoundTripKeepsTheColours) {
    // A bitmap of four colour blocks goes into a YUV 4:2:0 frame and back.
    const int w = 32, h = 16;
    TBitmap source(w, h);
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {40, 120, 200}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* c = colours[x / 8];
            source.SetPixel(x, y, c[0], c[1], c[2]);
        }
    AVFrame* frame = av::av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    // An alignment of 0 lets the library choose the linesizes.
    ASSERT_GE(av::av_frame_get_buffer(frame, 0), 0);

    TPictureConverter c;
    ASSERT_TRUE(c.BitmapToFrame(source, frame->data, frame->linesize, AV_PIX_FMT_YUV420P));
    ASSERT_TRUE(c.FrameToBitmap(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, h, w));
    const TBitmap& back = c.Bitmap();
    // Block centres, away from chroma edges.
    for (int block = 0; block < 4; ++block) {
        const uint8_t* p = back.ScanLine(8) + (block * 8 + 4) * 3;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], colours[block][k], 12) << "block " << block << " byte " << k;
    }
    av::av_frame_free(&frame);
}

TEST_F(Pictures, RefusesEmptyPictures) {
    TPictureConverter c;
    BgrPicture pic(2, 2, 8);
    EXPECT_FALSE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, 0, 2));
    TBitmap empty;
    uint8_t* dst[4] = {pic.data.data(), nullptr, nullptr, nullptr};
    EXPECT_FALSE(c.BitmapToFrame(empty, dst, pic.lines, AV_PIX_FMT_BGR24));
}

TEST_F(Pictures, OnlyChangedRowsGoBackIntoThePicture) {
    // Rows 9 to 12 of the bitmap are painted white; the band written back is
    // widened to whole chroma rows (8 to 13), every other row of every plane
    // keeps its bytes.
    const int w = 32, h = 24;
    // shift is the vertical subsampling of each plane. YUV420P halves both chroma planes, NV12
    // halves its single interleaved chroma plane, and YUV444P halves none.
    const struct {
        AVPixelFormat format;
        int planes;
        int shift[3]; // rows of a plane: h >> shift
    } formats[] = {{AV_PIX_FMT_YUV420P, 3, {0, 1, 1}},
                   {AV_PIX_FMT_NV12, 2, {0, 1, 0}},
                   {AV_PIX_FMT_YUV444P, 3, {0, 0, 0}}};
    for (const auto& f : formats) {
        SCOPED_TRACE(av::av_get_pix_fmt_name(f.format));
        TBitmap source(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                source.SetPixel(x, y, static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 9), 90);
        AVFrame* frame = av::av_frame_alloc();
        frame->format = f.format;
        frame->width = w;
        frame->height = h;
        ASSERT_GE(av::av_frame_get_buffer(frame, 0), 0);
        TPictureConverter c;
        ASSERT_TRUE(c.BitmapToFrame(source, frame->data, frame->linesize, f.format));
        // Copies linesize * (h >> shift) bytes of every plane after the full write, so the partial
        // write can be compared against it row by row.
        std::vector<std::vector<uint8_t>> before(f.planes);
        for (int p = 0; p < f.planes; ++p)
            before[p].assign(frame->data[p],
                             frame->data[p] + frame->linesize[p] * (h >> f.shift[p]));

        ASSERT_TRUE(c.FrameToBitmap(frame->data, frame->linesize, f.format, h, w));
        // RememberBitmap keeps a copy to compare against, so ChangedRows reports false straight
        // afterwards.
        c.RememberBitmap();
        int first = -1, end = -1;
        EXPECT_FALSE(c.ChangedRows(first, end));
        for (int y = 9; y <= 12; ++y)
            for (int x = 0; x < w; ++x)
                c.Bitmap().SetPixel(x, y, 255, 255, 255);
        // end is exclusive: painted rows 9 through 12 give first 9 and end 13.
        ASSERT_TRUE(c.ChangedRows(first, end));
        EXPECT_EQ(first, 9);
        EXPECT_EQ(end, 13);
        ASSERT_TRUE(
            c.BitmapToFrame(c.Bitmap(), frame->data, frame->linesize, f.format, first, end));

        // When chroma is halved vertically, one chroma row covers two picture rows, so rows 9 to
        // 12 widen to 8 to 13 (end 14). Without subsampling the band stays 9 to 13, end exclusive.
        const int bandFirst = f.shift[1] ? 8 : 9, bandEnd = 13 + (f.shift[1] ? 1 : 0);
        for (int p = 0; p < f.planes; ++p)
            for (int y = 0; y < (h >> f.shift[p]); ++y) {
                // Row y of a plane stands for picture row y << shift, so row 4 of a halved plane
                // counts as picture row 8, which lies in the band.
                const int row = y << f.shift[p];
                const bool inBand = row >= bandFirst && row < bandEnd;
                const bool same = memcmp(frame->data[p] + y * frame->linesize[p],
                                         before[p].data() + y * frame->linesize[p], w) == 0;
                EXPECT_EQ(same, !inBand) << "plane " << p << " row " << y;
            }
        ASSERT_TRUE(c.FrameToBitmap(frame->data, frame->linesize, f.format, h, w));
        for (int y = 9; y <= 12; ++y)
            EXPECT_NEAR(c.Bitmap().ScanLine(y)[3 * 5 + 1], 255, 3) << y;
        av::av_frame_free(&frame);
    }
}

// With no remembered copy, every row counts as changed, giving first 0 and end 4. After a remember
// and a resize, the range ends at the bitmap's height, still 4.
TEST_F(Pictures, WithoutAKeptCopyEveryRowCountsAsChanged) {
    BgrPicture pic(6, 4, TBitmap::RowBytesFor(6));
    TPictureConverter c;
    ASSERT_TRUE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, 4, 6));
    int first = -1, end = -1;
    ASSERT_TRUE(c.ChangedRows(first, end));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 4);
    c.RememberBitmap();
    c.Bitmap().SetSize(8, 4); // a handler that resized the bitmap
    ASSERT_TRUE(c.ChangedRows(first, end));
    EXPECT_EQ(end, 4);
}

TEST_F(Pictures, ALentBitmapReportsTheRowsItsBorrowerChanged) {
    // The converter lends its bitmap out with the watch on; rows handed out
    // for writing are compared, the others count as unchanged.
    const int w = 6, h = 40;
    BgrPicture pic(w, h, TBitmap::RowBytesFor(w));
    TPictureConverter c;
    int first = -1, end = -1;
    // Each case reloads the bitmap with the watch on and lends it to a borrower. Reading through a
    // const reference, or taking rows without writing to them, reports no change. The written rows
    // give an exclusive range, such as 5 to 34 for writes to rows 5 and 33 through Bits.
    const struct {
        const char* borrower;
        void (*use)(TBitmap&);
        bool changed;
        int first, end;
    } cases[] = {
        {"looks only", [](TBitmap& b) { (void)static_cast<const TBitmap&>(b).ScanLine(3)[0]; },
         false, 0, 0},
        {"takes rows but leaves them", [](TBitmap& b) { (void)b.ScanLine(7)[0], (void)b.Bits(); },
         false, 0, 0},
        {"writes one row",
         [](TBitmap& b) {
             // Row 30 is taken but never written, so the range stays 12 to 13.
             b.ScanLine(12)[4] ^= 1;
             (void)b.ScanLine(30);
         },
         true, 12, 13},
        {"writes through Bits",
         [](TBitmap& b) {
             uint8_t* bits = b.Bits();
             bits[5 * b.RowBytes()] ^= 0xFF;
             bits[33 * b.RowBytes() + 17] ^= 0xFF;
         },
         true, 5, 34},
        {"sets pixels", [](TBitmap& b) { b.SetPixel(1, 20, 1, 2, 3), b.SetPixel(2, 21, 1, 2, 3); },
         true, 20, 22},
        {"writes a copy only",
         [](TBitmap& b) {
             // The copy's writes must not show in the lent bitmap, so this case reports no change.
             TBitmap copy = b;
             copy.ScanLine(0)[0] ^= 1;
             copy.Bits()[9] ^= 1;
         },
         false, 0, 0},
        {"resizes it", [](TBitmap& b) { b.SetSize(w, h / 2); }, true, 0, h / 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.borrower);
        ASSERT_TRUE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, h, w, true));
        k.use(c.Bitmap());
        EXPECT_EQ(c.ChangedRows(first, end), k.changed);
        if (k.changed) {
            EXPECT_EQ(first, k.first);
            EXPECT_EQ(end, k.end);
        }
    }
    // Without the watch nothing was kept: every row counts as changed.
    ASSERT_TRUE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, h, w));
    ASSERT_TRUE(c.ChangedRows(first, end));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, h);
}

} // namespace
