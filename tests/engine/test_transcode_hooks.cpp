// Pictures changed on their way through a conversion: the custom hook (a
// bitmap per decoded picture), the frame-hook plug-ins, and the preview
// pictures of the encoded stream. Checked by decoding the outputs with the
// independent ffmpeg tool.
#include "filetest.h"
#include "transcoder.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// The decoded pictures of the first video stream as raw planes of
// `pixelFormat` ("gray", "yuv420p"), one after another, no frame dropped or
// repeated.
std::string DecodedPictures(const std::string& file, const char* pixelFormat) {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat +
                      " - 2>/dev/null");
}

// Mean of |b - (255 - a)| over the first bytes of every `frameBytes` block
// of `planeBytes` bytes: 0 when b is the exact inverse of a.
double MeanInverseError(const std::string& a, const std::string& b, size_t frameBytes,
                        size_t planeBytes) {
    double sum = 0;
    size_t count = 0;
    for (size_t frame = 0; frame + frameBytes <= std::min(a.size(), b.size()); frame += frameBytes)
        for (size_t i = frame; i < frame + planeBytes; ++i) {
            sum += std::abs(static_cast<uint8_t>(b[i]) - (255 - static_cast<uint8_t>(a[i])));
            ++count;
        }
    return count ? sum / count : 1e9;
}

constexpr size_t kGrayFrame = 320 * 240;
constexpr size_t kYuvFrame = 320 * 240 * 3 / 2;

} // namespace

// ConvertLossless: h264_aac.mp4 (320x240, 50 pictures) into a lossless output, so
// that the output's pictures are exactly what the hooks left.
using TranscodeHookTest = FileTest;

TEST_F(TranscodeHookTest, CustomHookInvertingEveryPixelInvertsTheOutput) {
    struct TCall {
        int FrameNumber, Width, Height;
        int64_t Pts;
    };
    std::vector<TCall> calls;
    task_.CustomHook = true;
    task_.OnCustomHook = [&](THookInfo& info) {
        TBitmap& bitmap = *info.Bitmap;
        for (int y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < bitmap.Width() * 3; ++x)
                row[x] = static_cast<uint8_t>(255 - row[x]);
        }
        calls.push_back({info.FrameNumber, bitmap.Width(), bitmap.Height(), info.PTS});
    };
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("inverted.mkv"));
    EXPECT_TRUE(task_.Finished);

    ASSERT_EQ(calls.size(), 50u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].FrameNumber, static_cast<int>(i + 1));
        EXPECT_EQ(calls[i].Width, 320);
        EXPECT_EQ(calls[i].Height, 240);
        if (i > 0) {
            EXPECT_NEAR(calls[i].Pts - calls[i - 1].Pts, 40000, 1); // 25 fps, microseconds
        }
    }
    const std::string source = DecodedPictures(Source(), "gray");
    const std::string output = DecodedPictures(Out("inverted.mkv"), "gray");
    ASSERT_EQ(output.size(), source.size());
    // The way through 24-bit RGB and back costs a little precision (colours
    // outside the RGB cube are clipped there); a picture left as it was is
    // far off.
    EXPECT_LT(MeanInverseError(source, output, kGrayFrame, kGrayFrame), 8.0);
    EXPECT_GT(MeanInverseError(source, source, kGrayFrame, kGrayFrame), 20.0);
}

TEST_F(TranscodeHookTest, HookResultsAreKeptOrDiscardedAsTheHandlerSays) {
    // Update=false discards the drawing, StopHook ends the calls, and a
    // handler that throws leaves its picture as decoded; the rest of the
    // pictures are inverted as usual.
    int calls = 0;
    task_.CustomHook = true;
    task_.OnCustomHook = [&](THookInfo& info) {
        ++calls;
        for (int y = 0; y < info.Bitmap->Height(); ++y)
            for (int x = 0; x < info.Bitmap->Width() * 3; ++x)
                info.Bitmap->ScanLine(y)[x] =
                    static_cast<uint8_t>(255 - info.Bitmap->ScanLine(y)[x]);
        if (info.FrameNumber == 2)
            throw std::runtime_error("boom");
        if (info.FrameNumber == 3)
            info.Update = false;
        if (info.FrameNumber == 5)
            info.StopHook = true;
    };
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("partly.mkv"));
    EXPECT_EQ(calls, 5);
    EXPECT_TRUE(LoggedWith(llError, "Error occurs OnCustomHook: boom"));

    const std::string source = DecodedPictures(Source(), "gray");
    const std::string output = DecodedPictures(Out("partly.mkv"), "gray");
    ASSERT_EQ(output.size(), source.size());
    auto frame = [](const std::string& all, int index) {
        return all.substr(index * kGrayFrame, kGrayFrame);
    };
    const bool inverted[] = {true, false, false, true, true, false, false};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i + 1);
        const double error =
            MeanInverseError(frame(source, i), frame(output, i), kGrayFrame, kGrayFrame);
        if (inverted[i])
            EXPECT_LT(error, 8.0);
        else
            EXPECT_EQ(frame(output, i), frame(source, i)); // untouched: lossless
    }
}

TEST_F(TranscodeHookTest, RowsTheHookLeavesAloneStayAsDecoded) {
    // A handler that only looks leaves every picture exactly as decoded; one
    // that paints rows 100 to 119 white changes those rows and no other.
    task_.CustomHook = true;
    task_.OnCustomHook = [](THookInfo&) {};
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("looked.mkv"));
    const std::string source = DecodedPictures(Source(), "gray");
    EXPECT_EQ(DecodedPictures(Out("looked.mkv"), "gray"), source);

    task_.Reset();
    task_.CustomHook = true;
    task_.OnCustomHook = [](THookInfo& info) {
        for (int y = 100; y < 120; ++y)
            memset(info.Bitmap->ScanLine(y), 255, info.Bitmap->Width() * 3);
    };
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("band.mkv"));
    const std::string output = DecodedPictures(Out("band.mkv"), "gray");
    ASSERT_EQ(output.size(), source.size());
    const size_t row = 320;
    for (size_t frame = 0; frame < source.size(); frame += kGrayFrame) {
        SCOPED_TRACE(frame / kGrayFrame);
        EXPECT_EQ(output.compare(frame, 100 * row, source, frame, 100 * row), 0);
        EXPECT_EQ(
            output.compare(frame + 120 * row, 120 * row, source, frame + 120 * row, 120 * row), 0);
        for (size_t x = 0; x < row; x += 37)
            EXPECT_GE(static_cast<uint8_t>(output[frame + 110 * row + x]), 250);
    }
}

TEST_F(TranscodeHookTest, PlugInChainChangesEveryPicture) {
    // hook_invert inverts the first plane; twice gives the picture back.
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("plugin.mkv", {{"vhook", PLUMO_HOOK_INVERT}}));
    EXPECT_TRUE(task_.Finished);
    const std::string source = DecodedPictures(Source(), "yuv420p");
    const std::string once = DecodedPictures(Out("plugin.mkv"), "yuv420p");
    ASSERT_EQ(once.size(), source.size());
    EXPECT_EQ(MeanInverseError(source, once, kYuvFrame, kGrayFrame), 0.0);
    // The colour planes are left alone.
    EXPECT_EQ(once.substr(kGrayFrame, kYuvFrame - kGrayFrame),
              source.substr(kGrayFrame, kYuvFrame - kGrayFrame));

    task_.Reset();
    ASSERT_NO_FATAL_FAILURE(ConvertLossless(
        "plugin2.mkv", {{"vhook", PLUMO_HOOK_INVERT}, {"vhook", PLUMO_HOOK_INVERT}}));
    EXPECT_EQ(DecodedPictures(Out("plugin2.mkv"), "yuv420p"), source);
}

TEST_F(TranscodeHookTest, CustomHookStopAlsoStopsThePlugIns) {
    task_.CustomHook = true;
    task_.OnCustomHook = [](THookInfo& info) {
        info.Update = false;
        info.StopHook = true;
    };
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("stopped.mkv", {{"vhook", PLUMO_HOOK_INVERT}}));
    EXPECT_EQ(DecodedPictures(Out("stopped.mkv"), "yuv420p"), DecodedPictures(Source(), "yuv420p"));
}

TEST_F(TranscodeHookTest, PreviewEventsCarryTheEncodedPictureAtMostEvery100ms) {
    using Clock = std::chrono::steady_clock;
    struct TEvent {
        Clock::time_point When;
        int Width, Height, FrameNumber;
        int64_t Pts;
    };
    std::vector<TEvent> events;
    int windowCalls = 0;
    task_.OnPreviewBitmap = [&](const TPreviewInfo& info) {
        events.push_back({Clock::now(), info.Bitmap->Width(), info.Bitmap->Height(),
                          info.FrameNumber, info.PTS});
    };
    task_.OnPreviewWindow = [&](const TPreviewInfo&) { return ++windowCalls, true; };
    // Both bits: the bitmap event is served, the window is not.
    task_.SetPreviewFlags(TCustomFFmpeg::PreviewWindowBit | TCustomFFmpeg::PreviewBitmapBit);
    // Read at the source's pace, so that previews have something to throttle.
    Set({{"re", "1"}});
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"vcodec", "mpeg4"}, {"s", "160x120"}, {"an", "1"}});
    ASSERT_GT(OpenOutput("preview.avi"), 0) << task_.LastErrMsg;
    task_.Transcode();

    EXPECT_EQ(windowCalls, 0);
    ASSERT_GE(events.size(), 3u);
    EXPECT_LE(events.size(), 21u); // 2 s of pictures, one preview per 100 ms at most
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].Width, 160);
        EXPECT_EQ(events[i].Height, 120);
        if (i == 0)
            continue;
        EXPECT_GE(Clock::duration(events[i].When - events[i - 1].When),
                  std::chrono::milliseconds(99));
        EXPECT_GT(events[i].FrameNumber, events[i - 1].FrameNumber);
        EXPECT_GT(events[i].Pts, events[i - 1].Pts);
    }
    EXPECT_EQ(events[0].FrameNumber, 1);
    EXPECT_EQ(events[0].Pts, 0);
}

TEST_F(TranscodeHookTest, ClosingThePreviewWindowClearsItsBit) {
    int windowCalls = 0;
    task_.OnPreviewWindow = [&](const TPreviewInfo& info) {
        ++windowCalls;
        EXPECT_EQ(info.Bitmap->Width(), 320);
        return false; // the user closed the window
    };
    task_.SetPreviewFlags(TCustomFFmpeg::PreviewWindowBit);
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("window.mkv"));
    EXPECT_EQ(windowCalls, 1);
    EXPECT_EQ(task_.PreviewFlags(), 0);
}
