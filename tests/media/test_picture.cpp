// Pictures to bitmaps and back.
#include "bitmap.h"
#include "ffapi.h"
#include "ffloader.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
    }
};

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
    TBitmap b = CreateBitmap(3, 2);
    b.SetPixel(2, 1, 10, 20, 30);
    EXPECT_EQ(b.ScanLine(1)[6], 10);
    EXPECT_EQ(b.ScanLine(1)[8], 30);
}

// A BGR24 picture whose pixels encode their position.
struct BgrPicture {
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
    const uint8_t* planes[4] = {};
    int lines[4] = {};
};

void ExpectPositions(const TBitmap& b, int tolerance) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t* p = b.ScanLine(y) + x * 3;
            EXPECT_NEAR(p[0], x * 10, tolerance) << x << "," << y;
            EXPECT_NEAR(p[1], y * 10, tolerance) << x << "," << y;
            EXPECT_NEAR(p[2], 200, tolerance) << x << "," << y;
        }
}

TEST_F(Pictures, Bgr24OfBitmapLayoutIsCopiedExactly) {
    BgrPicture pic(6, 4, TBitmap::RowBytesFor(6));
    TPictureConverter c;
    ASSERT_TRUE(c.FrameToBitmap(pic.planes, pic.lines, AV_PIX_FMT_BGR24, 4, 6));
    EXPECT_EQ(c.Bitmap().Width(), 6);
    EXPECT_EQ(c.Bitmap().Height(), 4);
    ExpectPositions(c.Bitmap(), 0);
}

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

} // namespace
