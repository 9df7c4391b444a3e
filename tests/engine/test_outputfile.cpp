// Opening outputs: the muxer, the streams it gets and their encoder
// settings, metadata, the file itself and join mode.
#include "filetest.h"
#include "taskrecords.h"
#include "utils.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <thread>

namespace {

using OutputFileTest = FileTest;

TEST_F(OutputFileTest, InheritsTheInputPictureAndSound) {
    ASSERT_TRUE(OpenInput("pal_720x576.mkv"));
    // The test reads this back from the video stream's EncoderOptions, showing that a private
    // encoder option is kept for the later encoder open.
    task_.Dispatch("preset", "veryfast"); // libx264's own option, for its open
    // Success returns 1 for the first output and 2 for the second, matching OutputCount; -1 means
    // refused, with LastErrMsg set.
    ASSERT_EQ(OpenOutput("out.mkv"), 1) << task_.LastErrMsg;
    TOutputFile& output = task_.OutputFile(0);
    ASSERT_EQ(output.Streams.size(), 2u);
    EXPECT_EQ(output.Context->nb_streams, 2u);
    const AVCodecContext* video = OutCodec(0, 0);
    EXPECT_EQ(video->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 576);
    EXPECT_EQ(av_cmp_q(video->time_base, AVRational{1, 25}), 0);
    EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(av_cmp_q(video->sample_aspect_ratio, AVRational{1, 1}), 0);
    // Matroska keeps codec headers apart from the packets.
    EXPECT_TRUE(video->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    ASSERT_NE(OutStream(0, 0).Encoder, nullptr);
    EXPECT_EQ(OutStream(0, 0).Encoder->id, video->codec_id);
    // No codec was named, so the encoder was picked by default and is not marked as forced.
    EXPECT_FALSE(OutStream(0, 0).EncoderForced);
    EXPECT_EQ(MetadataValue(OutStream(0, 0).EncoderOptions.get(), "preset", ""), "veryfast");
    const AVCodecContext* audio = OutCodec(0, 1);
    EXPECT_EQ(audio->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(audio->sample_rate, 48000);
    EXPECT_EQ(audio->ch_layout.nb_channels, 2);
    EXPECT_EQ(av_cmp_q(audio->time_base, AVRational{1, 48000}), 0);
    // The file exists on disk right after the open, before anything is written to it.
    EXPECT_TRUE(std::filesystem::exists(folder_ + "out.mkv"));
}

TEST_F(OutputFileTest, NamesOutsideAscii) {
    ASSERT_TRUE(OpenInput("tone.mp3"));
    // Non-ASCII letters and blanks in the name must reach the file system unchanged.
    ASSERT_EQ(OpenOutput("Grüße aus Köln.mka"), 1) << task_.LastErrMsg;
    EXPECT_TRUE(std::filesystem::exists(folder_ + "Grüße aus Köln.mka"));
    // The same name again is refused because the file now exists and "y" was not given.
    EXPECT_EQ(OpenOutput("Grüße aus Köln.mka"), -1);
    EXPECT_EQ(task_.LastErrMsg, folder_ + "Grüße aus Köln.mka: File already exists");
}

// Which input streams reach an output depends on what its muxer accepts, row by row.
TEST_F(OutputFileTest, StreamKindsFollowTheFormatAndTheInputs) {
    const struct {
        const char* input;
        const char* output;
        std::vector<AVMediaType> kinds;
    } rows[] = {
        // mp3 takes pictures only as cover art; avi takes them, but the
        // input has none.
        {"h264_aac.mp4", "video.mp3", {AVMEDIA_TYPE_AUDIO}},
        {"h264_aac.mp4", "video.flac", {AVMEDIA_TYPE_AUDIO}},
        {"tone.mp3", "sound.avi", {AVMEDIA_TYPE_AUDIO}},
        {"subtitle.mkv",
         "all.mkv",
         {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
        {"subtitle.mkv", "nosubs.avi", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.output);
        // Reset drops the previous row's input and output, so each row starts from a single input.
        task_.Reset();
        ASSERT_TRUE(OpenInput(r.input));
        ASSERT_EQ(OpenOutput(r.output), 1) << task_.LastErrMsg;
        const TOutputFile& output = task_.OutputFile(0);
        ASSERT_EQ(output.Streams.size(), r.kinds.size());
        for (size_t i = 0; i < r.kinds.size(); ++i) {
            EXPECT_EQ(output.Streams[i].Codec->codec_type, r.kinds[i]) << i;
            // Even without a codec name every stream has an encoder.
            EXPECT_NE(output.Streams[i].Encoder, nullptr) << i;
        }
    }
}

TEST_F(OutputFileTest, DisabledKindsAreLeftOutAndReset) {
    ASSERT_TRUE(OpenInput("subtitle.mkv"));
    // "vn" and "an" keep video and audio out of this output, leaving only the subtitle stream.
    Set({{"vn", ""}, {"an", ""}});
    ASSERT_EQ(OpenOutput("subs.mkv"), 1) << task_.LastErrMsg;
    ASSERT_EQ(task_.OutputFile(0).Streams.size(), 1u);
    EXPECT_EQ(OutCodec(0, 0)->codec_type, AVMEDIA_TYPE_SUBTITLE);
    // A setting that kept its kind out stays until a stream of that kind is
    // created.
    EXPECT_TRUE(S().VideoDisable);
    EXPECT_TRUE(S().AudioDisable);
    // Setting them back to "0" and adding "sn" gives the second output video and audio but no
    // subtitles.
    Set({{"an", "0"}, {"vn", "0"}, {"sn", ""}});
    ASSERT_EQ(OpenOutput("nosubs.mkv"), 2) << task_.LastErrMsg;
    EXPECT_EQ(task_.OutputFile(1).Streams.size(), 2u);
    // "sn" stays set because no subtitle stream was created that would consume it.
    EXPECT_TRUE(S().SubtitleDisable);
}

TEST_F(OutputFileTest, SampleRateTakesTheClosestSupported) {
    ASSERT_TRUE(OpenInput("tone.mp3"));
    // libopus takes 48000, 24000, 16000, 12000 and 8000 Hz.
    Set({{"acodec", "libopus"}, {"ar", "44100"}});
    ASSERT_EQ(OpenOutput("opus.mka"), 1) << task_.LastErrMsg;
    EXPECT_EQ(OutCodec(0, 0)->sample_rate, 48000);
    EXPECT_TRUE(LoggedWith(llWarning,
                           "Requested sampling rate unsupported using closest supported (48000)"));
    // Naming the codec with "acodec" marks the encoder as forced.
    EXPECT_TRUE(OutStream(0, 0).EncoderForced);
    // Clearing the log lets the later check see only what the second open logged.
    log_.clear();
    // mp2 supports 44100 itself, so the rate stays and nothing about it is logged.
    Set({{"acodec", "mp2"}, {"ar", "44100"}});
    ASSERT_EQ(OpenOutput("exact.mp2"), 2) << task_.LastErrMsg;
    EXPECT_EQ(OutCodec(1, 0)->sample_rate, 44100);
    EXPECT_FALSE(LoggedWith(llWarning, "Requested sampling rate"));
}

TEST_F(OutputFileTest, FormatsAndSampleFormatsAreCorrected) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    // mpeg4 cannot take rgb24 and mp2 cannot take doubles, so each stream falls back to a format
    // its encoder supports.
    Set({{"vcodec", "mpeg4"}, {"pix_fmt", "rgb24"}, {"acodec", "mp2"}, {"sample_fmt", "dbl"}});
    ASSERT_EQ(OpenOutput("out.avi"), 1) << task_.LastErrMsg;
    EXPECT_EQ(OutCodec(0, 0)->pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(OutCodec(0, 1)->sample_fmt, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(S().FramePixFmt, AV_PIX_FMT_NONE) << "the pixel format is used by one stream";
}

TEST_F(OutputFileTest, FrameRateSnapsToTheEncoderUnlessForced) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    // mpeg1video supports only a fixed set of frame rates, so 26 is snapped to 25.
    Set({{"vcodec", "mpeg1video"}, {"r", "26"}});
    ASSERT_EQ(OpenOutput("snap.mpg"), 1) << task_.LastErrMsg;
    EXPECT_EQ(av_cmp_q(OutCodec(0, 0)->time_base, AVRational{1, 25}), 0);
    // With "force_fps" the requested rate is kept exactly as given.
    Set({{"vcodec", "mpeg1video"}, {"r", "26"}, {"force_fps", ""}});
    ASSERT_EQ(OpenOutput("forced.mpg"), 2) << task_.LastErrMsg;
    EXPECT_EQ(av_cmp_q(OutCodec(1, 0)->time_base, AVRational{1, 26}), 0);
}

TEST_F(OutputFileTest, VideoEncoderSettings) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    std::string matrix;
    // Builds "1,2,...,64", so the last coefficient checked below is 64.
    for (int i = 1; i <= 64; ++i)
        matrix += (i > 1 ? "," : "") + std::to_string(i);
    Set({{"vcodec", "mpeg4"},
         {"qscale", "4"},
         {"intra", ""},
         {"rc_override", "0,10,5/11,20,-50"},
         {"intra_matrix", matrix},
         {"vtag", "XVID"},
         {"vlang", "eng"},
         {"streamid", "0:300"},
         {"pass", "1"},
         {"psnr", ""},
         {"vglobal", "2"},
         {"bufsize", "800000"}});
    ASSERT_EQ(OpenOutput("settings.avi"), 1) << task_.LastErrMsg;
    const AVCodecContext* c = OutCodec(0, 0);
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_QSCALE);
    // "qscale" 4 sets the fixed-quality flag and global_quality in lambda units, 4 * FF_QP2LAMBDA.
    EXPECT_EQ(c->global_quality, 4 * FF_QP2LAMBDA);
    // "intra" makes every frame a key frame, which is a gop size of 0.
    EXPECT_EQ(c->gop_size, 0);
    // "0,10,5/11,20,-50" holds two ranges of start, end and q: a positive q is a fixed qscale with
    // quality factor 1, a negative one gives qscale 0 and a factor of -q/100, here 50/100 = 0.5.
    ASSERT_EQ(c->rc_override_count, 2);
    EXPECT_EQ(c->rc_override[0].qscale, 5);
    EXPECT_FLOAT_EQ(c->rc_override[0].quality_factor, 1.0f);
    EXPECT_EQ(c->rc_override[1].start_frame, 11);
    EXPECT_EQ(c->rc_override[1].qscale, 0);
    EXPECT_FLOAT_EQ(c->rc_override[1].quality_factor, 0.5f);
    // The initial occupancy is three quarters of "bufsize": 800000 * 3 / 4 = 600000.
    EXPECT_EQ(c->rc_initial_buffer_occupancy, 600000);
    EXPECT_EQ(c->codec_tag, MKTAG('X', 'V', 'I', 'D'));
    ASSERT_NE(c->intra_matrix, nullptr);
    EXPECT_EQ(c->intra_matrix[63], 64);
    // Only the intra matrix was given, so the inter matrix stays unset.
    EXPECT_EQ(c->inter_matrix, nullptr);
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_PASS1);
    EXPECT_TRUE(c->flags & AV_CODEC_FLAG_PSNR);
    // "vglobal" 2 sets local headers, and the global header flag is then left off.
    EXPECT_TRUE(c->flags2 & AV_CODEC_FLAG2_LOCAL_HEADER);
    EXPECT_FALSE(c->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    const AVStream* st = OutStream(0, 0).Stream;
    // "streamid" 0:300 sets the id of the output's stream 0.
    EXPECT_EQ(st->id, 300);
    const AVDictionaryEntry* lang = av::av_dict_get(st->metadata, "language", nullptr, 0);
    ASSERT_NE(lang, nullptr);
    EXPECT_STREQ(lang->value, "eng");
    // Consumed by the stream, or by the output for the stream ids.
    EXPECT_TRUE(S().VideoLanguage.empty());
    EXPECT_TRUE(S().VideoCodecName.empty());
    EXPECT_EQ(S().StreamIds[0], 0);
}

// The initial occupancy is three quarters of the buffer, also for a buffer
// size where three times the size is past the integer range.
TEST_F(OutputFileTest, InitialBufferOccupancyOfTheLargestBuffers) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"vcodec", "mpeg4"}, {"an", "1"}, {"bufsize", "2137288547"}});
    ASSERT_EQ(OpenOutput("buffer.avi"), 1) << task_.LastErrMsg;
    EXPECT_EQ(OutCodec(0, 0)->rc_buffer_size, 2137288547);
    // 3 * 2137288547 would be 6411865641, past INT_MAX 2147483647, yet the result is the exact
    // quotient: 6411865641 / 4 = 1602966410.25, truncated to 1602966410.
    EXPECT_EQ(OutCodec(0, 0)->rc_initial_buffer_occupancy, 1602966410);
}

// Each failing option must name the stream-creating step in its message and leave no output and no
// file behind.
TEST_F(OutputFileTest, StreamCreationFailuresNameTheirStep) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    const struct {
        std::vector<std::pair<std::string, std::string>> options;
        std::string message;
    } rows[] = {
        {{{"vcodec", "nosuch"}}, "new_video_stream fail: Unknown encoder 'nosuch'"},
        {{{"vcodec", "mp2"}}, "new_video_stream fail: Invalid encoder type 'mp2'"},
        {{{"rc_override", "0,10"}}, "new_video_stream fail: error parsing rc_override"},
        {{{"acodec", "opus"}},
         "new_audio_stream fail: encoder 'opus' is experimental and might produce bad "
         "results.\nAdd '-strict experimental' if you want to use it.\nOr use the non "
         "experimental encoder 'libopus'."},
        {{{"scodec", "nosuch"}}, "new_subtitle_stream fail: Unknown encoder 'nosuch'"},
    };
    for (const auto& r : rows) {
        task_.Reset();
        // A subtitle stream can only be made from an input that has one, so the subtitle row opens
        // subtitle.mkv.
        ASSERT_TRUE(OpenInput(r.message.starts_with("new_sub") ? "subtitle.mkv" : "h264_aac.mp4"));
        Set(r.options);
        EXPECT_EQ(OpenOutput("failed.mkv"), -1);
        EXPECT_EQ(task_.LastErrMsg, r.message);
        EXPECT_EQ(task_.OutputCount(), 0);
        // A failed open leaves no file at the output's path.
        EXPECT_FALSE(std::filesystem::exists(folder_ + "failed.mkv"));
    }
}

// Rows cover an unknown format name, an unknown extension with no format given, a format refused
// by name, and a muxer that rejects the file name itself.
TEST_F(OutputFileTest, FormatFailures) {
    const struct {
        std::string format;
        std::string file;
        std::string message;
    } rows[] = {
        {"nosuch", "a.mkv", "Requested output format 'nosuch' is not a suitable output format"},
        {"", "a.nosuchextension",
         "Unable to find a suitable output format for '" + folder_ + "a.nosuchextension'"},
        {"ffm", "a.ffm", "The server feed format 'ffm' is not supported"},
        {"webm_chunk", "chunk.webm", folder_ + "chunk.webm: Number syntax expected in filename"},
    };
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    for (const auto& r : rows) {
        // With an empty "f", the format is guessed from the file name's extension.
        task_.Dispatch("f", r.format);
        EXPECT_EQ(OpenOutput(r.file), -1);
        EXPECT_EQ(task_.LastErrMsg, r.message);
        EXPECT_EQ(task_.OutputCount(), 0);
        EXPECT_FALSE(std::filesystem::exists(folder_ + r.file));
        // Clears the format so that no row starts with the previous row's setting.
        S().FileFormat.clear();
    }
}

TEST_F(OutputFileTest, ExistingFilesAreReplacedOnlyWhenAsked) {
    const TPathFileName name = folder_ + "exists.mkv";
    // A file the user already has, with known bytes to compare against.
    WriteFileBytes(name, "keep me");
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    EXPECT_EQ(OpenOutput("exists.mkv"), -1);
    EXPECT_EQ(task_.LastErrMsg, name + ": File already exists");
    // Refused without "y", the existing content is untouched.
    EXPECT_EQ(ReadFileBytes(name), "keep me");
    EXPECT_EQ(task_.OutputCount(), 0);

    task_.Dispatch("y", "");
    ASSERT_EQ(OpenOutput("exists.mkv"), 1) << task_.LastErrMsg;
    // With "y" the existing file is truncated on open.
    EXPECT_EQ(FileSizeOf(name), 0);
    // The file was the user's before: emptied, it stays when the task lets go.
    task_.CloseFiles();
    EXPECT_EQ(FileSizeOf(name), 0);
    EXPECT_EQ(task_.OutputCount(), 0);
    // One this output created and never wrote goes.
    ASSERT_EQ(OpenOutput("new.mkv"), 1) << task_.LastErrMsg;
    task_.CloseFiles();
    EXPECT_FALSE(std::filesystem::exists(folder_ + "new.mkv"));
}

// An output is never written over one of the task's inputs, whatever name
// reaches it and whatever "y" says; nor is an output read as an input.
TEST_F(OutputFileTest, AnInputIsNeverOverwrittenByItsOwnOutput) {
    // Four spellings that reach the same file: the path itself, one through "sub/..", a symbolic
    // link and a hard link.
    const std::string source = folder_ + "v.mp4";
    std::filesystem::copy_file(fixtures::FixturePath("h264_aac.mp4"), source);
    std::filesystem::create_directory(folder_ + "sub");
    std::filesystem::create_symlink(source, folder_ + "link.mp4");
    std::filesystem::create_hard_link(source, folder_ + "hard.mp4");
    const std::string before = FileSha256(source);
    // An empty hash would make the final comparisons meaningless.
    ASSERT_FALSE(before.empty());
    // Each spelling is tried with and without "y", and the refusal must come either way.
    for (const bool overwrite : {false, true})
        for (const std::string& spelling :
             {source, folder_ + "sub/../v.mp4", folder_ + "link.mp4", folder_ + "hard.mp4"}) {
            SCOPED_TRACE(spelling + (overwrite ? " with y" : ""));
            task_.Reset();
            if (overwrite)
                task_.Dispatch("y", "");
            ASSERT_TRUE(task_.OpenInputFile(source)) << task_.LastErrMsg;
            EXPECT_EQ(task_.OpenOutputFile(spelling, false), -1);
            EXPECT_EQ(task_.LastErrMsg, "Output file '" + spelling +
                                            "' is the same file as input file '" + source +
                                            "': choose another name");
            task_.CloseFiles();
            EXPECT_EQ(FileSha256(source), before);
            // The refusal deletes nothing, neither the file nor a link pointing to it.
            EXPECT_TRUE(std::filesystem::exists(spelling));
        }
    // The other way round: the file an output writes is no input.
    task_.Reset();
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    ASSERT_EQ(OpenOutput("out.mkv"), 1) << task_.LastErrMsg;
    // Opening the output's file as an input is refused as well, with input and output named in the
    // reverse order.
    EXPECT_FALSE(task_.OpenInputFile(folder_ + "out.mkv"));
    EXPECT_EQ(task_.LastErrMsg, "Input file '" + folder_ +
                                    "out.mkv' is the same file as output "
                                    "file '" +
                                    folder_ + "out.mkv'");
}

// The clean-up of an output that got nothing removes only a regular file
// that the output itself created: a pipe or a device put there stays.
TEST_F(OutputFileTest, OnlyAFileTheOutputCreatedIsRemoved) {
    const std::string pipe = folder_ + "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    // "y" allows opening a path that already exists, and "f" is given because a pipe's name has no
    // extension to guess a format from.
    Set({{"y", ""}, {"f", "mpegts"}});
    // The writer's open waits for a reader.
    std::thread reader([&pipe] { ReadFileBytes(pipe); });
    EXPECT_EQ(task_.OpenOutputFile(pipe, false), 1) << task_.LastErrMsg;
    task_.CloseFiles();
    // ReadFileBytes returns at end of file, which comes when CloseFiles closes the writing end, so
    // the join follows CloseFiles.
    reader.join();
    struct stat st {};
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    // After clean-up the path is still the named pipe.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device node (needs the right to make one).
    const std::string device = folder_ + "devnode";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    task_.Reset();
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    Set({{"y", ""}, {"f", "mp4"}});
    ASSERT_EQ(task_.OpenOutputFile(device, false), 1) << task_.LastErrMsg;
    task_.CloseFiles();
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    // The device node still exists after clean-up and is still a character device.
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(OutputFileTest, EarliestMetadataPairWins) {
    ASSERT_TRUE(OpenInput("tone.mp3"));
    // The key "title" is given twice; the first value is kept, and the other key is unaffected.
    Set({{"metadata", "title=First"},
         {"metadata", "artist=Someone"},
         {"metadata", "title=Second"},
         {"timestamp", "2024-01-31 12:00:00Z"}});
    ASSERT_EQ(OpenOutput("meta.mp3"), 1) << task_.LastErrMsg;
    const AVDictionary* metadata = task_.OutputFile(0).Context->metadata;
    EXPECT_EQ(MetadataValue(metadata, "title", ""), "First");
    EXPECT_EQ(MetadataValue(metadata, "artist", ""), "Someone");
    // "timestamp" becomes creation_time in ISO 8601 form with microseconds.
    EXPECT_EQ(MetadataValue(metadata, "creation_time", ""), "2024-01-31T12:00:00.000000Z");
    // The metadata store is consumed by the open.
    EXPECT_TRUE(S().Metadata.empty());
}

TEST_F(OutputFileTest, JoinMode) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    ASSERT_TRUE(OpenInput("ten_seconds.mkv"));
    // The expected total is the sum of both inputs' durations.
    const int64_t sum = task_.InputContext(0)->duration + task_.InputContext(1)->duration;
    // With two inputs and join requested, the single file counts as two outputs.
    EXPECT_EQ(OpenOutput("joined.mkv", true), 2) << task_.LastErrMsg;
    EXPECT_TRUE(task_.JoinMode());
    // Both output indexes refer to the same TOutputFile object.
    EXPECT_EQ(&task_.OutputFile(0), &task_.OutputFile(1));
    EXPECT_EQ(task_.TotalDuration, sum);
    // Join mode allows no further output, and the refused file is never created.
    EXPECT_EQ(OpenOutput("second.mkv"), -1);
    EXPECT_EQ(task_.LastErrMsg, "Cannot join more than one output file.");
    EXPECT_EQ(task_.OutputCount(), 2);
    EXPECT_FALSE(std::filesystem::exists(folder_ + "second.mkv"));
}

TEST_F(OutputFileTest, JoinWithOneInputIsAnOrdinaryOutput) {
    ASSERT_TRUE(OpenInput("h264_aac.mp4"));
    // One input is not enough to join, so this output is ordinary and a second one may follow.
    EXPECT_EQ(OpenOutput("single.mkv", true), 1) << task_.LastErrMsg;
    EXPECT_FALSE(task_.JoinMode());
    EXPECT_EQ(OpenOutput("second.mkv"), 2) << task_.LastErrMsg;
}

TEST_F(OutputFileTest, StreamsAddedToTheLastOutput) {
    // "newaudio" needs an open output to add to, so it throws before any output exists.
    EXPECT_THROW(task_.Dispatch("newaudio", ""), FFmpegException);
    ASSERT_TRUE(OpenInput("two_audio.mkv"));
    ASSERT_EQ(OpenOutput("multi.mkv"), 1) << task_.LastErrMsg;
    // Given after the output opened, the audio bitstream filter waits in the store for the next
    // audio stream.
    task_.Dispatch("absf", "aac_adtstoasc");
    // "newaudio" adds a third stream to the last output, using the codec, language and filter set
    // before it.
    Set({{"acodec", "mp2"}, {"alang", "ger"}, {"newaudio", ""}});
    const TOutputFile& output = task_.OutputFile(0);
    ASSERT_EQ(output.Streams.size(), 3u);
    EXPECT_EQ(output.Context->nb_streams, 3u);
    EXPECT_STREQ(output.Streams[2].Encoder->name, "mp2");
    EXPECT_EQ(output.Streams[2].BitstreamFilters.size(), 1u);
    // The filter list moved to the new stream, leaving the store empty.
    EXPECT_TRUE(task_.BitstreamFilters(AVMEDIA_TYPE_AUDIO).empty());
    EXPECT_EQ(MetadataValue(output.Streams[2].Stream->metadata, "language", ""), "ger");
}

TEST_F(OutputFileTest, StreamCopy) {
    ASSERT_TRUE(OpenInput("subtitle.mkv")); // 320x240
    // Every kind is copied, and the aspect applies to the copied video stream.
    Set({{"vcodec", "copy"}, {"acodec", "copy"}, {"scodec", "copy"}, {"aspect", "16:9"}});
    ASSERT_EQ(OpenOutput("copy.mkv"), 1) << task_.LastErrMsg;
    ASSERT_EQ(task_.OutputFile(0).Streams.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(OutStream(0, i).StreamCopy) << i;
        EXPECT_EQ(OutStream(0, i).Encoder, nullptr) << i;
    }
    // 16:9 on 320x240 pictures: each sample is 4:3.
    EXPECT_EQ(av_cmp_q(OutStream(0, 0).Stream->sample_aspect_ratio, AVRational{4, 3}), 0);
    EXPECT_EQ(OutCodec(0, 1)->sample_rate, 44100);
    // The copy settings are reset once the output has used them.
    EXPECT_FALSE(S().VideoStreamCopy);
    EXPECT_FALSE(S().AudioStreamCopy);
    EXPECT_FALSE(S().SubtitleStreamCopy);
}

TEST_F(OutputFileTest, VcdTargetOnAnNtscInput) {
    ASSERT_TRUE(OpenInput("mpeg4_vorbis.mkv")); // 29.97 pictures per second
    // From the 29.97 input the NTSC form is chosen, hence 352x240 at a time base of 1001/30000.
    task_.Dispatch("target", "vcd");
    ASSERT_EQ(OpenOutput("disc.mpg"), 1) << task_.LastErrMsg;
    const TOutputFile& output = task_.OutputFile(0);
    EXPECT_STREQ(output.Context->oformat->name, "vcd");
    const AVCodecContext* video = OutCodec(0, 0);
    EXPECT_EQ(video->width, 352);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(av_cmp_q(video->time_base, AVRational{1001, 30000}), 0);
    EXPECT_STREQ(OutStream(0, 0).Encoder->name, "mpeg1video");
    EXPECT_EQ(OutCodec(0, 1)->sample_rate, 44100);
    // Muxer timing and the muxer's own options for the header.
    EXPECT_EQ(output.Context->max_delay, 700000);
    EXPECT_EQ(MetadataValue(output.MuxerOptions.get(), "preload", ""), "440000");
    EXPECT_EQ(MetadataValue(output.MuxerOptions.get(), "muxrate", ""), "1411200");
    EXPECT_EQ(output.Context->packet_size, 2324u);
}

// One black picture or one silent frame of sound, encoded with the
// stream's opened encoder and written to `muxer`.
bool WriteOneFrame(AVFormatContext* muxer, TOutputStream& stream) {
    AVCodecContext* c = stream.Codec.get();
    AVFrame* frame = av::av_frame_alloc();
    AVPacket* packet = av::av_packet_alloc();
    bool ok = frame && packet;
    if (ok && c->codec_type == AVMEDIA_TYPE_VIDEO) {
        frame->format = c->pix_fmt;
        frame->width = c->width;
        frame->height = c->height;
        ok = av::av_frame_get_buffer(frame, 0) >= 0;
        // av_image_fill_black takes ptrdiff_t line sizes while AVFrame stores int ones, hence the
        // copy.
        const ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2],
                                    frame->linesize[3]};
        // Black is filled in limited (MPEG) range.
        ok = ok && av::av_image_fill_black(frame->data, lines, c->pix_fmt, AVCOL_RANGE_MPEG,
                                           c->width, c->height) >= 0;
    } else if (ok) {
        frame->format = c->sample_fmt;
        // A frame_size of 0 means the encoder takes any number of samples, and 1024 is used then.
        frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
        frame->sample_rate = c->sample_rate;
        // The channel layout is copied first because av_frame_get_buffer needs it to size audio
        // buffers.
        ok = av::av_channel_layout_copy(&frame->ch_layout, &c->ch_layout) >= 0 &&
             av::av_frame_get_buffer(frame, 0) >= 0 &&
             av::av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                        c->ch_layout.nb_channels, c->sample_fmt) >= 0;
    }
    if (ok) {
        frame->pts = 0;
        // Sending nullptr after the frame flushes the encoder, so delayed packets come out in the
        // loop below.
        ok = av::avcodec_send_frame(c, frame) >= 0 && av::avcodec_send_frame(c, nullptr) >= 0;
    }
    // The loop ends when the encoder has no packet left, which after the flush is end of stream.
    while (ok && av::avcodec_receive_packet(c, packet) >= 0) {
        packet->stream_index = stream.Stream->index;
        // Packets carry the encoder's time base and are converted to the stream's, which the muxer
        // may have changed when writing the header.
        av::av_packet_rescale_ts(packet, c->time_base, stream.Stream->time_base);
        ok = av::av_interleaved_write_frame(muxer, packet) >= 0;
    }
    // Reached on every path; a failure above only ends the loop, it does not return early.
    av::av_packet_free(&packet);
    av::av_frame_free(&frame);
    return ok;
}

// Opens the encoders of output `index` from its records, writes the header
// and one frame per stream, and ends the file. Returns the number of muxer
// options the header left unused, or -1 when something was refused.
int WriteShortOutput(TCustomFFmpeg& task, int index) {
    TOutputFile& output = task.OutputFile(index);
    for (TOutputStream& stream : output.Streams) {
        // avcodec_open2 replaces the dictionary with the options it did not take, so a copy is
        // passed and the stored EncoderOptions stay intact.
        AVDictionary* options = nullptr;
        av::av_dict_copy(&options, stream.EncoderOptions.get(), 0);
        const int opened = av::avcodec_open2(stream.Codec.get(), stream.Encoder, &options);
        av::av_dict_free(&options);
        // The parameters go into the stream after the open because the muxer reads codecpar when
        // writing the header.
        if (opened < 0 ||
            av::avcodec_parameters_from_context(stream.Stream->codecpar, stream.Codec.get()) < 0)
            return -1;
    }
    AVDictionary* muxerOptions = nullptr;
    av::av_dict_copy(&muxerOptions, output.MuxerOptions.get(), 0);
    const int header = av::avformat_write_header(output.Context.get(), &muxerOptions);
    // Counted before freeing: entries left here are muxer options the header did not take.
    const int unused = av::av_dict_count(muxerOptions);
    av::av_dict_free(&muxerOptions);
    if (header < 0)
        return -1;
    for (TOutputStream& stream : output.Streams)
        if (!WriteOneFrame(output.Context.get(), stream))
            return -1;
    // The trailer completes the file; its failure gives -1, otherwise the unused count.
    return av::av_write_trailer(output.Context.get()) < 0 ? -1 : unused;
}

// What an output records is enough to open its encoders and write the
// file: the muxer takes every option kept for it, and the independent
// checker reads the streams back.
TEST_F(OutputFileTest, RecordsAreReadyForTheEncoders) {
    ASSERT_TRUE(OpenInput("mpeg4_vorbis.mkv"));
    task_.Dispatch("target", "vcd");
    ASSERT_EQ(OpenOutput("disc.mpg"), 1) << task_.LastErrMsg;
    // 0 means the muxer took every option kept for the vcd target, such as preload and muxrate.
    EXPECT_EQ(WriteShortOutput(task_, 0), 0);

    task_.Reset();
    ASSERT_TRUE(OpenInput("pal_720x576.mkv"));
    Set({{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"alang", "fre"}});
    ASSERT_EQ(OpenOutput("pal.mp4"), 1) << task_.LastErrMsg;
    EXPECT_EQ(WriteShortOutput(task_, 0), 0);
    // The file is closed before ffprobe reads it back.
    task_.CloseFiles();
    const std::string streams = RunCommand(
        "ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate:stream_tags="
        "language -of csv=p=0 " +
        ShellQuote(folder_ + "pal.mp4"));
    // ffprobe prints one comma-separated line per stream; the video line must show codec and size,
    // the audio line codec, rate and language.
    EXPECT_NE(streams.find("mpeg4,720,576"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac,48000,fre"), std::string::npos) << streams;
}

TEST_F(OutputFileTest, RecordsOpenRealFiles) {
    // One store of records serves both the input and the output record.
    TStoredRecords stored;
    std::string error;
    TInputOptions in;
    InitInputOptions(in);
    ASSERT_TRUE(ApplyInputRecord(task_, &in, fixtures::FixturePath("h264_aac.mp4"), stored, error))
        << error;
    TOutputOptions out;
    InitOutputOptions(out);
    out.VideoCodec = "mpeg4";
    out.AudioCodec = "mp2";
    out.FrameSize = "160x120";
    out.Metadata.Title = "From a record";
    // The record's codecs, frame size and title must reach the opened output.
    ASSERT_TRUE(ApplyOutputRecord(task_, &out, folder_ + "record.avi", stored, error)) << error;
    EXPECT_EQ(OutCodec(0, 0)->width, 160);
    EXPECT_STREQ(OutStream(0, 1).Encoder->name, "mp2");
    EXPECT_EQ(MetadataValue(task_.OutputFile(0).Context->metadata, "title", ""), "From a record");

    // A failing open comes back as the record's error.
    EXPECT_FALSE(ApplyOutputRecord(task_, &out, folder_ + "record.avi", stored, error));
    EXPECT_EQ(error, folder_ + "record.avi: File already exists");
    EXPECT_FALSE(ApplyInputRecord(task_, &in, folder_ + "none.mp4", stored, error));
    EXPECT_EQ(error, folder_ + "none.mp4: No such file or directory");
    // The failed input record adds no input.
    EXPECT_EQ(task_.InputCount(), 1);
}

} // namespace
