// The generic option store: which table takes an option, what is refused,
// how old spellings are rewritten, and how values reach real contexts.
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each test loads the engine libraries and allocates a fresh set of option contexts, passing
// bicubic as the scaler flags.
class Options : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFLoader().LoadLibs(EngineLibraries)) << FFLoader().LastError();
        ASSERT_TRUE(contexts_.Allocate(SWS_BICUBIC));
    }

    // av_opt_get allocates the text, so it is copied into a string and released with av_free. A
    // failed lookup returns "<unset>".
    std::string Get(void* object, const char* name) {
        uint8_t* text = nullptr;
        if (av::av_opt_get(object, name, 0, &text) < 0)
            return "<unset>";
        std::string value = reinterpret_cast<char*>(text);
        av::av_free(text);
        return value;
    }

    // Looks up a held private option, matching case exactly, in the dictionary kept for media type
    // index type. Returns "<unset>" when the option is absent.
    std::string Private(int type, const char* name) {
        const AVDictionaryEntry* e = av::av_dict_get(contexts_.privateOptions[type].get(), name,
                                                     nullptr, AV_DICT_MATCH_CASE);
        return e ? e->value : "<unset>";
    }

    // True when name is in the list of option names that were accepted.
    bool Recorded(const std::string& name) {
        return std::find(contexts_.names.begin(), contexts_.names.end(), name) !=
               contexts_.names.end();
    }

    OptionContexts contexts_;
};

// Index 0 is video, 1 audio and 2 data. The audio default is read first, so the test can show that
// "g", a video option, leaves the audio context alone.
TEST_F(Options, CodecOptionGoesToTheMatchingMediaTypes) {
    const int audioDefault = contexts_.codec[1]->gop_size;
    ASSERT_TRUE(SetGenericOption(contexts_, "g", "17"));
    EXPECT_EQ(contexts_.codec[0]->gop_size, 17);           // video
    EXPECT_EQ(contexts_.codec[1]->gop_size, audioDefault); // "g" is a video option
    EXPECT_EQ(contexts_.codec[2]->gop_size, 17);           // data takes any codec option
    EXPECT_TRUE(Recorded("g"));

    ASSERT_TRUE(SetGenericOption(contexts_, "ar", "22050"));
    EXPECT_EQ(contexts_.codec[1]->sample_rate, 22050);
    EXPECT_TRUE(Recorded("ar"));
}

// Names that no codec table takes are tried on the format table and then on the scaler table. The
// text "lanczos" sets sws_flags to the SWS_LANCZOS bit.
TEST_F(Options, FormatAndScalerTablesComeNext) {
    ASSERT_TRUE(SetGenericOption(contexts_, "probesize", "65536"));
    EXPECT_EQ(contexts_.format->probesize, 65536);
    ASSERT_TRUE(SetGenericOption(contexts_, "sws_flags", "lanczos"));
    int64_t flags = 0;
    ASSERT_GE(av::av_opt_get_int(contexts_.scaler.get(), "sws_flags", 0, &flags), 0);
    EXPECT_EQ(flags, SWS_LANCZOS);
    EXPECT_TRUE(Recorded("probesize"));
    EXPECT_TRUE(Recorded("sws_flags"));
}

// A leading a or v picks the media type, and the rest of the name is set on that type. "ab" puts
// 96000 on audio, "vb" puts 800000 on video, and the name recorded is the stripped "b".
TEST_F(Options, MediaPrefixSetsTheRestOnThatType) {
    ASSERT_TRUE(SetGenericOption(contexts_, "ab", "96k"));
    EXPECT_EQ(contexts_.codec[1]->bit_rate, 96000);
    ASSERT_TRUE(SetGenericOption(contexts_, "vb", "800k"));
    EXPECT_EQ(contexts_.codec[0]->bit_rate, 800000);
    EXPECT_TRUE(Recorded("b"));
}

// Options known only to the encoder's private class are held as text per media type, then handed
// over as a dictionary when the encoder opens.
TEST_F(Options, EncoderPrivateOptionsAreKeptForOpening) {
    ASSERT_TRUE(SetGenericOption(contexts_, "preset", "slow"));
    ASSERT_TRUE(SetGenericOption(contexts_, "crf", "23"));
    EXPECT_EQ(Private(0, "preset"), "slow");
    EXPECT_EQ(Private(0, "crf"), "23");

    // CodecOpenOptions returns a dictionary that the caller frees, here holding two entries.
    // avcodec_open2 removes each entry it uses, so a count of 0 afterwards means all were taken.
    AVDictionary* open = contexts_.CodecOpenOptions(0);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(av::av_dict_count(open), 2);
    // The encoder takes them when it opens.
    const AVCodec* x264 = av::avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    AVCodecContext* enc = av::avcodec_alloc_context3(x264);
    enc->width = 64;
    enc->height = 48;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, 25};
    // Width, height, pixel format and time base are set above because the open needs them.
    ASSERT_GE(av::avcodec_open2(enc, x264, &open), 0);
    EXPECT_EQ(av::av_dict_count(open), 0); // every option consumed
    EXPECT_EQ(Get(enc->priv_data, "preset"), "slow");
    av::avcodec_free_context(&enc);
    av::av_dict_free(&open);
}

// Blank names and blank values are refused just like unknown names, and a refused option is never
// recorded.
TEST_F(Options, UnknownAndEmptyAreRefused) {
    EXPECT_FALSE(SetGenericOption(contexts_, "no_such_option_anywhere", "1"));
    EXPECT_FALSE(SetGenericOption(contexts_, "  ", "1"));
    EXPECT_FALSE(SetGenericOption(contexts_, "g", " "));
    EXPECT_TRUE(contexts_.names.empty());
}

// The handler writes into a local vector, so it is removed before the vector goes out of scope.
// Each bad value must log one "Invalid value" line naming both the value and the option.
TEST_F(Options, InvalidValueIsLoggedAndRefused) {
    std::vector<std::string> lines;
    FFLogger().SetOnLog([&](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& msg) {
        lines.push_back(msg);
    });
    EXPECT_FALSE(SetGenericOption(contexts_, "g", "twelve"));
    EXPECT_FALSE(SetGenericOption(contexts_, "crf", "soft"));
    FFLogger().SetOnLog(nullptr);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Invalid value \"twelve\" for option \"g\""),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Invalid value \"soft\" for option \"crf\""),
              lines.end());
    EXPECT_TRUE(contexts_.names.empty());
}

// A legacy name/value pair becomes a list of settings. Flag words are split and mapped one at a
// time, "+brdo" maps to nothing, and an unmapped flag such as "+fast" stays under the original
// name. A name with no legacy form, like "b", passes through unchanged.
TEST(OptionTranslation, OldSpellingsBecomeTodays) {
    using S = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        const char* value;
        S settings;
    } rows[] = {
        {"flags2", "+wpred+dct8x8", S{{"weightb", "1"}, {"8x8dct", "1"}}},
        {"flags2", "-fastpskip+mixed_refs", S{{"fast-pskip", "0"}, {"mixed-refs", "1"}}},
        {"flags2", "+brdo", S{}},
        {"flags2", "+fast+wpred", S{{"flags2", "+fast"}, {"weightb", "1"}}},
        {"flags", "+loop", S{{"deblock", "0:0"}}},
        {"flags", "+gray+mv0", S{{"flags", "+gray"}, {"mpv_flags", "+mv0"}}},
        {"directpred", "3", S{{"direct-pred", "3"}}},
        {"partitions", "+parti8x8+parti4x4+partp8x8+partb8x8",
         S{{"partitions", "i8x8,i4x4,p8x8,b8x8"}}},
        {"partitions", "-parti8x8", S{{"partitions", "none"}}},
        {"b", "1000k", S{{"b", "1000k"}}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(TranslateLegacyOption(r.name, r.value).settings, r.settings) << r.name;
}

// The translated settings end up as held private options for video index 0, stored as text.
TEST_F(Options, OldX264SpellingsReachTheEncoder) {
    ASSERT_TRUE(SetGenericOption(contexts_, "flags2", "+wpred+dct8x8"));
    ASSERT_TRUE(SetGenericOption(contexts_, "flags", "+loop"));
    ASSERT_TRUE(SetGenericOption(contexts_, "directpred", "3"));
    ASSERT_TRUE(SetGenericOption(contexts_, "partitions", "+parti8x8+parti4x4"));
    EXPECT_EQ(Private(0, "weightb"), "1");
    EXPECT_EQ(Private(0, "8x8dct"), "1");
    EXPECT_EQ(Private(0, "deblock"), "0:0");
    EXPECT_EQ(Private(0, "direct-pred"), "3");
    EXPECT_EQ(Private(0, "partitions"), "i8x8,i4x4");
}

// Applying with the video plus encoding mask copies bf and g onto the new context. With the audio
// mask, both stay at the defaults read beforehand.
TEST_F(Options, ApplyCopiesOnlyOptionsWithTheRequestedFlags) {
    ASSERT_TRUE(SetGenericOption(contexts_, "bf", "3"));
    ASSERT_TRUE(SetGenericOption(contexts_, "g", "30"));
    ASSERT_TRUE(SetGenericOption(contexts_, "probesize", "65536"));

    AVCodecContext* video = av::avcodec_alloc_context3(nullptr);
    ApplyOptions(contexts_, video, contexts_.codec[0].get(),
                 AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->max_b_frames, 3);
    EXPECT_EQ(video->gop_size, 30);

    AVCodecContext* audio = av::avcodec_alloc_context3(nullptr);
    const int bDefault = audio->max_b_frames;
    const int gDefault = audio->gop_size;
    ApplyOptions(contexts_, audio, contexts_.codec[1].get(),
                 AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(audio->max_b_frames, bDefault); // video options stay off an audio context
    EXPECT_EQ(audio->gop_size, gDefault);
    av::avcodec_free_context(&video);
    av::avcodec_free_context(&audio);
}

// Setting "debug" also raises the global log level to debug. The level is reset to info afterwards
// because the logger is shared.
TEST_F(Options, DebugOptionRaisesTheLogLevel) {
    FFLogger().SetLogLevel(llInfo);
    ASSERT_TRUE(SetGenericOption(contexts_, "debug", "pict"));
    EXPECT_EQ(FFLogger().LogLevel(), llDebug);
    FFLogger().SetLogLevel(llInfo);
}

} // namespace
