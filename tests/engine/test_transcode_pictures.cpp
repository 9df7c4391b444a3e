// What the picture options do to the encoded pictures: fixed quantisers
// ("qscale", "sameq"), the field order of interlaced coding ("top"),
// deinterlacing before the hooks, crop bands that follow a picture size
// change, the source stream an output takes, and what stream copy and
// encoding keep of the source (clock, chroma siting, sample depth).
// Checked with the independent ffprobe and ffmpeg tools.
#include "filetest.h"
#include "transcoder.h"

#include <cstdlib>
#include <sstream>

namespace {

// One entry of the first video stream as ffprobe shows it ("field_order").
std::string VideoEntry(const std::string& file, const std::string& entry) {
    std::string value =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                   " -of csv=p=0 " + ShellQuote(file));
    while (!value.empty() && (value.back() == '\n' || value.back() == ','))
        value.pop_back();
    return value;
}

// The decoded pictures of the first video stream as raw planes of
// `pixelFormat`, one after another.
std::string DecodedPictures(const std::string& file, const char* pixelFormat,
                            const std::string& filters = "") {
    return RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                      (filters.empty() ? "" : " -vf " + ShellQuote(filters)) +
                      " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + pixelFormat +
                      " - 2>/dev/null");
}

// The ffmpeg tool's conversion of `input` with `arguments` into `output`.
void ToolConvert(const std::string& input, const std::string& arguments,
                 const std::string& output) {
    RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(input) + " " + arguments + " " +
               ShellQuote(output));
}

// The quantiser of the status line ("q=2.0 "), -1 when it has none.
double StatusQuantiser(const std::string& line) {
    const size_t at = line.find(" q=");
    return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + 3);
}

} // namespace

class TranscodePictureTest : public FileTest {
protected:
    void SetUp() override {
        FileTest::SetUp();
        KeepLastStatusLine();
    }
    // Converts `input` into `name` after `options`, from a fresh task; the
    // status line of the final report.
    std::string Convert(const std::string& input, const std::string& name,
                        const TOptions& options) {
        task_.Reset();
        lastLine_.clear();
        ConvertFile(input, name, options);
        EXPECT_TRUE(task_.Finished) << name;
        return lastLine_;
    }
};

// ---- fixed quantisers ----

TEST_F(TranscodePictureTest, QscaleCodesEveryPictureAtThatQuantiser) {
    struct TEncoder {
        const char* Codec;
        const char* Extension;
        const char* Size; // "" keeps the source's 320x240
    };
    const std::vector<TEncoder> encoders = {
        {"mpeg4", "avi", ""}, {"mpeg1video", "mpg", ""},  {"mpeg2video", "mpg", ""},
        {"mjpeg", "avi", ""}, {"msmpeg4", "avi", ""},     {"wmv1", "wmv", ""},
        {"wmv2", "wmv", ""},  {"h263", "3gp", "352x288"}, {"flv", "flv", ""},
    };
    for (const TEncoder& e : encoders) {
        SCOPED_TRACE(e.Codec);
        int64_t sizes[2] = {};
        const int quantisers[2] = {2, 31};
        for (int i = 0; i < 2; ++i) {
            const std::string name =
                std::string(e.Codec) + "_q" + std::to_string(quantisers[i]) + "." + e.Extension;
            TOptions options = {
                {"vcodec", e.Codec}, {"qscale", std::to_string(quantisers[i])}, {"an", "1"}};
            if (*e.Size)
                options.emplace_back("s", e.Size);
            const std::string line = Convert(Source(), name, options);
            EXPECT_EQ(StatusQuantiser(line), quantisers[i]) << line;
            sizes[i] = FileSizeOf(Out(name));
        }
        // The finest quantiser keeps far more of the picture.
        EXPECT_GT(sizes[0], 2 * sizes[1]) << sizes[0] << " / " << sizes[1];
    }
}

TEST_F(TranscodePictureTest, QscaleSizesAreThoseOfTheFfmpegTool) {
    for (const int q : {2, 31}) {
        SCOPED_TRACE(q);
        const std::string ours = "ours_q" + std::to_string(q) + ".avi";
        const std::string tools = Out("tool_q" + std::to_string(q) + ".avi");
        Convert(Source(), ours, {{"vcodec", "mpeg4"}, {"qscale", std::to_string(q)}, {"an", "1"}});
        ToolConvert(Source(), "-an -c:v mpeg4 -q:v " + std::to_string(q), tools);
        const double ratio =
            static_cast<double>(FileSizeOf(Out(ours))) / static_cast<double>(FileSizeOf(tools));
        EXPECT_GT(ratio, 0.8);
        EXPECT_LT(ratio, 1.25);
    }
}

TEST_F(TranscodePictureTest, SameqTakesTheSourcesQuantiser) {
    // MPEG-4 sources of known quantisers, a lossless one (whose decoder
    // tells none) and an H.264 one.
    const std::string fine = Out("fine.avi"), coarse = Out("coarse.avi"),
                      lossless = Out("ffv1.mkv");
    ToolConvert(Source(), "-an -c:v mpeg4 -q:v 4", fine);
    ToolConvert(Source(), "-an -c:v mpeg4 -q:v 20", coarse);
    ToolConvert(Source(), "-an -c:v ffv1", lossless);
    EXPECT_EQ(
        StatusQuantiser(Convert(fine, "fine_sameq.avi", {{"sameq", "1"}, {"vcodec", "mpeg4"}})),
        4.0);
    EXPECT_EQ(
        StatusQuantiser(Convert(coarse, "coarse_sameq.avi", {{"sameq", "1"}, {"vcodec", "mpeg4"}})),
        20.0);
    EXPECT_GT(FileSizeOf(Out("fine_sameq.avi")), 2 * FileSizeOf(Out("coarse_sameq.avi")));
    // Nothing to go by: the finest quantiser the encoder allows (2), or
    // the one "qscale" names.
    EXPECT_EQ(StatusQuantiser(
                  Convert(lossless, "lossless_sameq.avi", {{"sameq", "1"}, {"vcodec", "mpeg4"}})),
              2.0);
    EXPECT_EQ(StatusQuantiser(Convert(lossless, "lossless_q9.avi",
                                      {{"sameq", "1"}, {"qscale", "9"}, {"vcodec", "mpeg4"}})),
              9.0);
    // H.264 quantisers in the MPEG scale: QP 28, a step of 16, is qscale 8.
    const std::string h264 = Out("qp28.mkv");
    ToolConvert(Source(), "-an -c:v libx264 -qp 28 -bf 0 -x264-params ipratio=1:pbratio=1", h264);
    EXPECT_EQ(
        StatusQuantiser(Convert(h264, "h264_sameq.avi", {{"sameq", "1"}, {"vcodec", "mpeg4"}})),
        8.0);
}

// ---- interlaced coding ----

TEST_F(TranscodePictureTest, TopSetsTheFieldOrderOfInterlacedCoding) {
    const TOptions interlaced = {{"vcodec", "mpeg2video"}, {"flags", "+ilme+ildct"}, {"an", "1"}};
    struct TCase {
        const char* Top;
        const char* Name;
        const char* FieldOrder;
    };
    const std::vector<TCase> cases = {{"1", "top.mpg", "tt"},
                                      {"1", "top.mkv", "tt"},
                                      {"0", "bottom.mpg", "bb"},
                                      {"0", "bottom.mkv", "bb"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOptions options = interlaced;
        options.emplace_back("top", c.Top);
        Convert(Source(), c.Name, options);
        EXPECT_EQ(VideoEntry(Out(c.Name), "field_order"), c.FieldOrder);
        // The same as the ffmpeg tool gives.
        const std::string tool = Out(std::string("tool_") + c.Name);
        ToolConvert(Source(), std::string("-an -c:v mpeg2video -flags +ilme+ildct -top ") + c.Top,
                    tool);
        EXPECT_EQ(VideoEntry(tool, "field_order"), c.FieldOrder);
    }
    // Automatic (-1): the source's order.
    for (const char* order : {"tt", "bb"}) {
        SCOPED_TRACE(order);
        const std::string source = Out(std::string("source_") + order + ".mkv");
        ToolConvert(Source(),
                    std::string("-an -c:v mpeg2video -flags +ilme+ildct -top ") +
                        (*order == 't' ? "1" : "0"),
                    source);
        ASSERT_EQ(VideoEntry(source, "field_order"), order);
        const std::string name = std::string("auto_") + order + ".mkv";
        Convert(source, name, interlaced);
        EXPECT_EQ(VideoEntry(Out(name), "field_order"), order);
    }
}

// ---- deinterlacing and the hooks ----

TEST_F(TranscodePictureTest, DeinterlacingComesBeforeTheHook) {
    // The hook draws stripes one row high, which a deinterlacer coming
    // after it would smooth away.
    constexpr int kFirstRow = 100, kRows = 40;
    task_.CustomHook = true;
    task_.OnCustomHook = [](THookInfo& info) {
        TBitmap& bitmap = *info.Bitmap;
        for (int y = kFirstRow; y < kFirstRow + kRows; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            std::fill(row, row + bitmap.Width() * 3, y % 2 ? 0 : 255);
        }
    };
    ASSERT_NO_FATAL_FAILURE(ConvertLossless("striped.mkv", {{"deinterlace", "1"}}));
    EXPECT_TRUE(task_.Finished);
    // Every picture keeps its time: 50 of them, 40 ms apart.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                         ShellQuote(Out("striped.mkv"))),
              "2.000000\n");
    const std::string output = DecodedPictures(Out("striped.mkv"), "gray");
    // The rows the hook left alone are the library's deinterlaced pictures.
    const std::string deinterlaced =
        DecodedPictures(Source(), "gray", "yadif=mode=send_frame:deint=all");
    constexpr size_t kWidth = 320, kFrame = 320 * 240;
    ASSERT_EQ(output.size(), 50 * kFrame);
    ASSERT_EQ(deinterlaced.size(), output.size());
    size_t differentRows = 0, flatStripes = 0;
    for (size_t frame = 0; frame < output.size(); frame += kFrame)
        for (size_t y = 0; y < 240; ++y) {
            const size_t at = frame + y * kWidth;
            const bool striped = y >= kFirstRow && y < kFirstRow + kRows;
            if (!striped) {
                differentRows += output.compare(at, kWidth, deinterlaced, at, kWidth) != 0;
                continue;
            }
            const int expected = y % 2 ? 0 : 255; // as drawn, in full-range grey
            for (size_t x = 0; x < kWidth; ++x)
                flatStripes += std::abs(static_cast<uint8_t>(output[at + x]) - expected) > 4;
        }
    EXPECT_EQ(differentRows, 0u);
    EXPECT_EQ(flatStripes, 0u);
}

// ---- crop bands and picture size changes ----

TEST_F(TranscodePictureTest, CropBandsFollowAPictureSizeChange) {
    // One second of 320x240 and one of 640x480 in one MPEG-2 stream, each
    // picture with red bars of a twelfth of its height above and below.
    const std::string small = Out("small.ts"), large = Out("large.ts"), list = Out("list.txt");
    ToolConvert(Source(), "-t 1 -an -vf scale=320:200,pad=320:240:0:20:red -c:v mpeg2video -q:v 2",
                small);
    ToolConvert(Source(), "-t 1 -an -vf scale=640:400,pad=640:480:0:40:red -c:v mpeg2video -q:v 2",
                large);
    WriteFileBytes(list, "file '" + small + "'\nfile '" + large + "'\n");
    const std::string both = Out("both.ts");
    RunCommand("ffmpeg -nostdin -v error -f concat -safe 0 -i " + ShellQuote(list) + " -c copy " +
               ShellQuote(both));
    const int frames = DecodedFrameCount(both);
    ASSERT_GT(frames, 40);

    ASSERT_NO_FATAL_FAILURE(
        ConvertFile(both, "cropped.mkv",
                    {{"croptop", "20"}, {"cropbottom", "20"}, {"vcodec", "ffv1"}, {"an", "1"}}));
    EXPECT_TRUE(task_.Finished);
    EXPECT_TRUE(LoggedWith(llQuiet, "frame size changed to 640x480"));
    EXPECT_EQ(VideoEntry(Out("cropped.mkv"), "width,height"), "320,200");
    // No picture shows the bars: their rows are gone from the large
    // pictures too.
    const std::string rgb = DecodedPictures(Out("cropped.mkv"), "rgb24");
    constexpr size_t kRow = 320 * 3, kFrame = kRow * 200;
    ASSERT_EQ(rgb.size(), frames * kFrame);
    for (size_t frame = 0; frame < rgb.size(); frame += kFrame) {
        int red = 0;
        for (const size_t row : {size_t{0}, size_t{1}, size_t{198}, size_t{199}})
            for (size_t x = 0; x < kRow; x += 3) {
                const auto* p =
                    reinterpret_cast<const uint8_t*>(rgb.data() + frame + row * kRow + x);
                red += p[0] > 180 && p[1] < 80 && p[2] < 80;
            }
        EXPECT_LT(red, 64) << "picture " << frame / kFrame;
    }
}

// ---- which source stream ----

TEST_F(TranscodePictureTest, TheBetterOfTwoVideoStreamsFeedsTheOutput) {
    // A Matroska file whose first video stream is a small one of one
    // picture a second, both marked as default: the container counts no
    // frames for either.
    const std::string two = Out("two_video.mkv");
    RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(Source()) +
               " -filter_complex \"[0:v]scale=160:120,fps=1[small]\" -map \"[small]\" -map 0:v "
               "-map 0:a -c:v mpeg4 -c:a copy -disposition:v:0 default -disposition:v:1 default " +
               ShellQuote(two));
    ASSERT_EQ(VideoEntry(two, "width"), "160");
    Convert(two, "best.mkv", {{"vcodec", "ffv1"}});
    EXPECT_TRUE(LoggedWith(llVerbose, "Stream #0.1 -> #0.0 (Video)"));
    EXPECT_EQ(DecodedFrameCount(Out("best.mkv")), 50); // not the 2 of the small stream
}

// ---- what outputs keep of the source ----

TEST_F(TranscodePictureTest, CopiedStreamsTakeTheClockOfTheirFrames) {
    // A transport stream counts in 1/90000 s: into AVI, which writes a
    // frame per tick of its clock, the copy takes the frames' own (1/25).
    Convert(fixtures::FixturePath("mpeg2_mp2.ts"), "copied.avi",
            {{"vcodec", "copy"}, {"acodec", "copy"}});
    EXPECT_EQ(VideoEntry(Out("copied.avi"), "time_base"), "1/25");
    EXPECT_EQ(VideoEntry(Out("copied.avi"), "nb_frames"), "50");
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(Out("copied.avi")) +
                         " -f null - 2>&1"),
              "");
}

TEST_F(TranscodePictureTest, ChromaSitingAndSampleDepthStay) {
    const std::string source = Out("ten_bit.mkv");
    ToolConvert(Source(), "-an -c:v ffv1 -pix_fmt yuv420p10le -chroma_sample_location topleft",
                source);
    ASSERT_EQ(VideoEntry(source, "chroma_location,bits_per_raw_sample"), "topleft,10");
    struct TCase {
        const char* Name;
        TOptions Options;
        const char* Facts; // pixel format, chroma location, bits per sample
    };
    const std::vector<TCase> cases = {
        {"copy.mkv", {{"vcodec", "copy"}}, "yuv420p10le,topleft,10"},
        {"ffv1.mkv", {{"vcodec", "ffv1"}}, "yuv420p10le,topleft,10"},
        // Converted to 8 bits: the siting stays.
        {"x264.mkv", {{"vcodec", "libx264"}, {"pix_fmt", "yuv420p"}}, "yuv420p,topleft,8"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Convert(source, c.Name, c.Options);
        EXPECT_EQ(VideoEntry(Out(c.Name), "pix_fmt,chroma_location,bits_per_raw_sample"), c.Facts);
    }
}
