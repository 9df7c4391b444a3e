// Presets: the 40 built-in libx264 sets open a real libx264 encoder, and
// preset names, files and their errors behave as documented.
#include "ffapi.h"
#include "recordingtask.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace {

// BuiltinTableHasTheFortyNamesInOrder compares BuiltinPresets entry by entry against this list, so
// its order matters.
const char* const kPresetNames[] = {
    "libx264-baseline",
    "libx264-default",
    "libx264-fast",
    "libx264-fast_firstpass",
    "libx264-faster",
    "libx264-faster_firstpass",
    "libx264-fastfirstpass",
    "libx264-hq",
    "libx264-ipod320",
    "libx264-ipod640",
    "libx264-lossless_fast",
    "libx264-lossless_max",
    "libx264-lossless_medium",
    "libx264-lossless_slow",
    "libx264-lossless_slower",
    "libx264-lossless_ultrafast",
    "libx264-main",
    "libx264-max",
    "libx264-medium",
    "libx264-medium_firstpass",
    "libx264-normal",
    "libx264-placebo",
    "libx264-placebo_firstpass",
    "libx264-slow",
    "libx264-slow_firstpass",
    "libx264-slower",
    "libx264-slower_firstpass",
    "libx264-slowfirstpass",
    "libx264-superfast",
    "libx264-superfast_firstpass",
    "libx264-ultrafast",
    "libx264-ultrafast_firstpass",
    "libx264-veryfast",
    "libx264-veryfast_firstpass",
    "libx264-veryslow",
    "libx264-veryslow_firstpass",
    "libx264-psp",
    "libx264-ps3",
    "libx264-ipod",
    "libx264-mp4",
};

// Opens libx264 the way output set-up does: the generic video encoding
// options copied from the store, the private ones handed to avcodec_open2.
class X264Encoder {
public:
    explicit X264Encoder(TCustomFFmpeg& task) {
        const AVCodec* codec = av::avcodec_find_encoder_by_name("libx264");
        // The context stays null when libx264 is not found, which the tests check before using it.
        if (!codec)
            return;
        context = av::avcodec_alloc_context3(codec);
        // The generic video encoding options stored in the task are applied to the fresh context,
        // as output set-up does.
        ApplyOptions(task.Contexts(), context, task.Contexts().codec[AVMEDIA_TYPE_VIDEO].get(),
                     AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        // A video encoder needs a size, pixel format and time base to open; these are small fixed
        // values.
        context->width = 64;
        context->height = 48;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = AVRational{1, 25};
        // The private options go in as a dictionary; after avcodec_open2 it holds only the ones
        // libx264 did not take.
        options = task.Contexts().CodecOpenOptions(AVMEDIA_TYPE_VIDEO);
        result = av::avcodec_open2(context, codec, &options);
    }
    // Both free calls take a null pointer, so the destructor also works when libx264 was not
    // found.
    ~X264Encoder() {
        av::av_dict_free(&options);
        av::avcodec_free_context(&context);
    }
    // Reads one of libx264's private options; -12345 stays if av_opt_get_int does not write a
    // value.
    int64_t Private(const char* name) {
        int64_t value = -12345;
        av::av_opt_get_int(context->priv_data, name, 0, &value);
        return value;
    }
    AVCodecContext* context = nullptr;
    AVDictionary* options = nullptr; // what the encoder did not take
    // Stays -1 unless avcodec_open2 runs.
    int result = -1;
};

TEST_F(EngineTest, BuiltinTableHasTheFortyNamesInOrder) {
    const auto& presets = BuiltinPresets();
    ASSERT_EQ(presets.size(), std::size(kPresetNames));
    for (size_t i = 0; i < presets.size(); ++i)
        EXPECT_STREQ(presets[i].Name, kPresetNames[i]);
}

// Each name is applied after "vcodec" libx264 and must open libx264 with no option left over.
TEST_F(EngineTest, EveryBuiltinPresetOpensLibx264) {
    for (const char* name : kPresetNames) {
        SCOPED_TRACE(name);
        task_.Reset();
        task_.Dispatch("vcodec", "libx264");
        ASSERT_EQ(ErrorOf("vpre", name), "");
        X264Encoder encoder(task_);
        ASSERT_NE(encoder.context, nullptr) << "libx264 is not available";
        EXPECT_GE(encoder.result, 0) << ErrorText("avcodec_open2", encoder.result);
        // A leftover entry would be a preset option that libx264 did not recognise.
        EXPECT_EQ(av::av_dict_count(encoder.options), 0) << "options the encoder refused";
    }
}

TEST_F(EngineTest, DevicePresetSettingsReachTheEncoder) {
    task_.Dispatch("vcodec", "libx264");
    task_.Dispatch("vpre", "libx264-psp");
    X264Encoder psp(task_);
    ASSERT_GE(psp.result, 0);
    EXPECT_EQ(psp.context->bit_rate, 1250000);
    EXPECT_EQ(psp.context->rc_max_rate, 1500000);
    EXPECT_EQ(psp.context->rc_buffer_size, 4000000);
    EXPECT_EQ(psp.context->max_b_frames, 3);
    EXPECT_EQ(psp.context->refs, 1);
    EXPECT_EQ(psp.context->level, 30);
    EXPECT_EQ(psp.context->gop_size, 250);
    EXPECT_EQ(psp.Private("coder"), 1);
    EXPECT_EQ(psp.Private("motion-est"), 2);  // umh
    EXPECT_EQ(psp.Private("direct-pred"), 1); // spatial
    // The preset's bit rate is the video one: sound keeps its own.
    EXPECT_NE(task_.Contexts().codec[AVMEDIA_TYPE_AUDIO]->bit_rate, 1250000);

    task_.Reset();
    task_.Dispatch("vcodec", "libx264");
    task_.Dispatch("vpre", "libx264-baseline");
    X264Encoder baseline(task_);
    ASSERT_GE(baseline.result, 0);
    EXPECT_EQ(baseline.context->max_b_frames, 0);
    EXPECT_EQ(baseline.Private("coder"), 0);
    EXPECT_EQ(baseline.Private("8x8dct"), 0);
    EXPECT_EQ(baseline.Private("weightb"), 0);
    EXPECT_EQ(baseline.Private("weightp"), 0);
}

TEST_F(EngineTest, ShortPresetNameIsCompletedWithTheCodec) {
    task_.Dispatch("vcodec", "libx264");
    // With "vcodec" libx264 set, "ipod" is completed to the built-in "libx264-ipod".
    task_.Dispatch("vpre", "ipod");
    X264Encoder ipod(task_);
    ASSERT_GE(ipod.result, 0);
    EXPECT_EQ(ipod.context->bit_rate, 1000000);
    EXPECT_EQ(ipod.context->rc_max_rate, 1250000);
    EXPECT_EQ(ipod.Private("coder"), 0);

    // Letter case does not matter for built-in names.
    task_.Reset();
    // No codec is set here, yet the full name in upper case still finds the built-in main preset.
    task_.Dispatch("vpre", "LIBX264-MAIN");
    // The temporary encoder opens and is freed within this one statement.
    EXPECT_EQ(X264Encoder(task_).Private("8x8dct"), 0);

    // Without a codec the short name is a file name.
    task_.Reset();
    EXPECT_EQ(ErrorOf("vpre", "ipod"), "Preset \"ipod\" not found");
    // "fpre" always names a file, even with a built-in name.
    EXPECT_EQ(ErrorOf("fpre", "libx264-psp"), "Preset \"libx264-psp\" not found");
    // An empty name does nothing.
    const std::string before = Fingerprint(task_);
    task_.Dispatch("vpre", "");
    EXPECT_EQ(Fingerprint(task_), before);
}

class PresetFile : public EngineTest {
protected:
    // Removes every temporary file before the base class tears down.
    void TearDown() override {
        for (const std::string& path : paths_)
            std::remove(path.c_str());
        EngineTest::TearDown();
    }
    std::string Write(const std::string& text) {
        // mkstemp replaces the XXXXXX and creates the file, so no two tests share a name.
        char name[] = "/tmp/plumo-presetXXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        // Only the name is needed; the file is written again through an ofstream.
        close(fd);
        paths_.emplace_back(name);
        // Binary mode writes "\r" bytes as given, so the line-ending cases reach the parser.
        std::ofstream(paths_.back(), std::ios::binary) << text;
        return paths_.back();
    }
    std::vector<std::string> paths_;
};

TEST_F(PresetFile, KeysSetCodecsOrLibraryOptions) {
    // One file holds "\r\n", "\r" and "\n" endings, blank and blank-only lines, spaces around "="
    // and a mixed-case key.
    const std::string path = Write("\r\n  VCodec = libx264 \r\n\r\ng=48\rbf = 2\n  \n");
    task_.Dispatch("fpre", path);
    EXPECT_EQ(S().VideoCodecName, "libx264");
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->gop_size, 48);
    EXPECT_EQ(task_.Contexts().codec[AVMEDIA_TYPE_VIDEO]->max_b_frames, 2);
    // The codec line selected the codec without touching the library options.
    EXPECT_EQ(task_.Contexts().names, (std::vector<std::string>{"g", "bf"}));
}

TEST_F(PresetFile, EmptyFileIsAnEmptyPreset) {
    const std::string before = Fingerprint(task_);
    task_.Dispatch("apre", Write(""));
    EXPECT_EQ(Fingerprint(task_), before);
}

TEST_F(PresetFile, BadLinesNameThePresetAndTheLine) {
    const struct {
        const char* text;
        const char* message; // after "<path>: "
    } rows[] = {
        {"g=12\nnovalue\n", "Invalid syntax: \"novalue\""},
        {"=5", "Invalid syntax: \"=5\""},
        {"bf=", "Invalid syntax: \"bf=\""},
        {"# comment=1", "Invalid option or argument: \"# comment=1\", parsed as \"# comment\" = "
                        "\"1\""},
        {"g=many", "Invalid option or argument: \"g=many\", parsed as \"g\" = \"many\""},
    };
    // Each row gets its own file, so each message starts with that file's path.
    for (const auto& r : rows) {
        const std::string path = Write(r.text);
        EXPECT_EQ(ErrorOf("fpre", path), path + ": " + r.message) << r.text;
    }
}

} // namespace
