// Subtitle streams through the transcoder: text cues keep their times and
// words, DVB pages are shown and cleared by packets of their own at the
// source's times, and subtitles without a time are refused.
#include "filetest.h"
#include "transcoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// A packet of the first subtitle stream, as ffprobe sees it: seconds.
struct TCuePacket {
    double Pts = 0;
    double Duration = 0;
};

std::vector<TCuePacket> CuePackets(const std::string& file) {
    std::istringstream lines(RunCommand("ffprobe -v error -select_streams s:0 -show_entries "
                                        "packet=pts_time,duration_time,size -of csv=p=0 " +
                                        ShellQuote(file)));
    std::vector<TCuePacket> packets;
    std::string line;
    while (std::getline(lines, line)) {
        TCuePacket p; // a packet without a duration ("N/A") has 0
        char duration[32] = {};
        int size = 0;
        if (std::sscanf(line.c_str(), "%lf,%31[^,],%d", &p.Pts, duration, &size) < 1)
            continue;
        p.Duration = std::atof(duration);
        // MP4 fills the gaps between cues with empty samples (two bytes:
        // a text length of 0).
        if (size > 2)
            packets.push_back(p);
    }
    return packets;
}

// The first subtitle stream written out by the ffmpeg tool as SubRip, with
// the cue numbers, times and markup left out: the words alone.
std::string CueWords(const std::string& file) {
    std::istringstream lines(RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                                        " -map 0:s:0 -f srt - 2>/dev/null"));
    std::string words, line;
    while (std::getline(lines, line)) {
        if (line.empty() || line.find("-->") != std::string::npos ||
            line.find_first_not_of("0123456789\r") == std::string::npos)
            continue;
        for (size_t open; (open = line.find('<')) != std::string::npos;)
            line.erase(open, line.find('>', open) - open + 1);
        words += line + "\n";
    }
    return words;
}

int VideoPackets(const std::string& file) {
    return std::atoi(RunCommand("ffprobe -v error -select_streams v:0 -count_packets "
                                "-show_entries stream=nb_read_packets -of csv=p=0 " +
                                ShellQuote(file))
                         .c_str());
}

// A subtitle the first subtitle stream decodes to (ffprobe): its time in
// microseconds, its display time-out in milliseconds and its region count
// (none: the page is cleared).
struct TPage {
    int64_t Pts = 0;
    int64_t EndMs = 0;
    int Regions = 0;
    bool operator==(const TPage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TPage& page) {
    return out << "{" << page.Pts << " us, " << page.EndMs << " ms, " << page.Regions
               << " regions}";
}

std::vector<TPage> DecodedPages(const std::string& file) {
    // ffprobe prints the fields in its own order: pts, end display time,
    // region count.
    std::istringstream lines(
        RunCommand("ffprobe -v error -select_streams s:0 -show_frames -show_entries "
                   "subtitle=pts,end_display_time,num_rects -of csv=p=0 " +
                   ShellQuote(file)));
    std::vector<TPage> pages;
    std::string line;
    while (std::getline(lines, line)) {
        long long pts = 0, end = 0;
        int regions = 0;
        if (std::sscanf(line.c_str(), "%lld,%lld,%d", &pts, &end, &regions) == 3)
            pages.push_back({pts, end, regions});
        else if (std::sscanf(line.c_str(), "N/A,%lld,%d", &end, &regions) == 2)
            pages.push_back({AV_NOPTS_VALUE, end, regions});
    }
    return pages;
}

// Times relative to the first page's (the muxers may move a whole stream),
// without the time-outs.
std::vector<TPage> FromFirst(std::vector<TPage> pages) {
    const int64_t first = pages.empty() ? 0 : pages.front().Pts;
    for (TPage& page : pages) {
        page.Pts -= first;
        page.EndMs = 0;
    }
    return pages;
}

// A DVB page to encode: shown with one small bitmap from `Ms` for
// `LengthMs`, or (`LengthMs` 0) an empty page that clears the screen.
struct TDvbPage {
    int Ms = 0;
    int LengthMs = 0;
};

} // namespace

class TranscodeSubtitleTest : public FileTest {
protected:
    // `pages` through the DVB subtitle encoder: each page's time (ms) and
    // bytes.
    void EncodeDvbPages(const std::vector<TDvbPage>& pages,
                        std::vector<std::pair<int, std::string>>& encoded) {
        const AVCodec* codec = av::avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
        ASSERT_NE(codec, nullptr);
        CodecContextPtr enc(av::avcodec_alloc_context3(codec));
        enc->width = 720;
        enc->height = 576;
        enc->time_base = AVRational{1, 1000};
        ASSERT_GE(av::avcodec_open2(enc.get(), codec, nullptr), 0);
        // A 64x16 four-colour stripe pattern near the bottom of the picture.
        constexpr int kWidth = 64, kHeight = 16;
        std::vector<uint8_t> pixels(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                pixels[y * kWidth + x] = static_cast<uint8_t>((x / 8 + y / 4) % 4);
        uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xffff0000};
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = 100;
        rect.y = 500;
        rect.w = kWidth;
        rect.h = kHeight;
        rect.nb_colors = 4;
        rect.data[0] = pixels.data();
        rect.linesize[0] = kWidth;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        rect.linesize[1] = sizeof(palette);
        AVSubtitleRect* rects[1] = {&rect};
        std::vector<uint8_t> buffer(64 * 1024);
        for (const TDvbPage& page : pages) {
            AVSubtitle sub{};
            sub.pts = int64_t{1000} * page.Ms;
            sub.end_display_time = static_cast<uint32_t>(page.LengthMs);
            if (page.LengthMs > 0) {
                sub.num_rects = 1;
                sub.rects = rects;
            }
            const int size = av::avcodec_encode_subtitle(enc.get(), buffer.data(),
                                                         static_cast<int>(buffer.size()), &sub);
            ASSERT_GT(size, 0);
            encoded.emplace_back(page.Ms, std::string(buffer.begin(), buffer.begin() + size));
        }
    }

    // `pages` as the only stream of `file` (the muxer follows the name),
    // each at its time.
    void WriteDvbFile(const std::string& file, const std::vector<TDvbPage>& pages) {
        std::vector<std::pair<int, std::string>> encoded;
        ASSERT_NO_FATAL_FAILURE(EncodeDvbPages(pages, encoded));
        AVFormatContext* oc = nullptr;
        ASSERT_GE(av::avformat_alloc_output_context2(&oc, nullptr, nullptr, file.c_str()), 0);
        OutputContextPtr owner(oc);
        AVStream* st = av::avformat_new_stream(oc, nullptr);
        ASSERT_NE(st, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        st->codecpar->codec_id = AV_CODEC_ID_DVB_SUBTITLE;
        st->codecpar->width = 720;
        st->codecpar->height = 576;
        st->time_base = AVRational{1, 90000};
        av::av_dict_set(&st->metadata, "language", "eng", 0);
        ASSERT_GE(av::avio_open(&oc->pb, file.c_str(), AVIO_FLAG_WRITE), 0);
        ASSERT_GE(av::avformat_write_header(oc, nullptr), 0);
        for (const auto& [ms, bytes] : encoded) {
            PacketPtr packet(av::av_packet_alloc());
            ASSERT_GE(av::av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
            std::memcpy(packet->data, bytes.data(), bytes.size());
            packet->pts = packet->dts = av::av_rescale_q(ms, AVRational{1, 1000}, st->time_base);
            packet->stream_index = st->index;
            ASSERT_GE(av::av_interleaved_write_frame(oc, packet.get()), 0);
        }
        ASSERT_GE(av::av_write_trailer(oc), 0);
    }
};

TEST_F(TranscodeSubtitleTest, TextCuesKeepTheirTimesAndWords) {
    // subtitle.mkv holds two SubRip cues, "First line" and "Second line".
    const std::string source = fixtures::FixturePath("subtitle.mkv");
    const std::vector<TCuePacket> cues = CuePackets(source);
    ASSERT_EQ(cues.size(), 2u);
    ASSERT_LT(cues[0].Pts, 0.5);
    ASSERT_GT(cues[1].Pts, 0.5);
    const std::string words = CueWords(source);
    ASSERT_NE(words.find("First line"), std::string::npos) << words;
    ASSERT_NE(words.find("Second line"), std::string::npos) << words;

    struct TCase {
        const char* Output;
        TOptions Options;
        double Cut; // "ss": cues that start earlier are left out, the others move
    };
    const std::vector<TCase> cases = {
        // Next to the copied pictures and sound, which keep the file's clock.
        {"copied.mkv", {{"scodec", "ass"}, {"vcodec", "copy"}, {"acodec", "copy"}}, 0.0},
        {"cut.mkv", {{"ss", "0.5"}, {"scodec", "ass"}, {"vn", "1"}, {"an", "1"}}, 0.5},
        // Other text encoders need the source decoder's styles header.
        {"subrip.mkv", {{"scodec", "subrip"}, {"vn", "1"}, {"an", "1"}}, 0.0},
        {"webvtt.mkv", {{"scodec", "webvtt"}, {"vn", "1"}, {"an", "1"}}, 0.0},
        {"movtext.mp4", {{"scodec", "mov_text"}, {"vn", "1"}, {"an", "1"}}, 0.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Output);
        task_.Reset();
        EXPECT_EQ(ConvertCatching({source}, c.Output, c.Options), "");
        EXPECT_TRUE(task_.Finished);
        std::vector<TCuePacket> expected;
        for (size_t i = 0; i < cues.size(); ++i)
            if (cues[i].Pts >= c.Cut)
                expected.push_back({cues[i].Pts - c.Cut, cues[i].Duration});
        const std::vector<TCuePacket> got = CuePackets(Out(c.Output));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].Pts, expected[i].Pts, 0.002) << "cue " << i;
            EXPECT_NEAR(got[i].Duration, expected[i].Duration, 0.002) << "cue " << i;
        }
        const std::string gotWords = CueWords(Out(c.Output));
        EXPECT_EQ(gotWords.find("First line") != std::string::npos, c.Cut == 0.0) << gotWords;
        EXPECT_NE(gotWords.find("Second line"), std::string::npos) << gotWords;
        if (c.Cut == 0.0) {
            EXPECT_EQ(gotWords, words);
        }
    }
}

TEST_F(TranscodeSubtitleTest, DvbPagesAreShownAndClearedAtTheSourcesTimes) {
    // The encoder gives every page a 30 s time-out, and the decoder reports
    // that as each page's display time, clearing pages included.
    constexpr int64_t kTimeOutMs = 30000;
    struct TCase {
        const char* Source; // the file name chooses the container
        std::vector<TDvbPage> Pages;
        std::vector<TPage> Expected; // µs from the first page, region count
    };
    const std::vector<TCase> cases = {
        // A broadcast's way: each page is followed by an empty one that
        // clears it. Every page keeps its show and its clear, nothing more.
        {"cleared.ts",
         {{500, 2000}, {2500, 0}, {3000, 1200}, {4200, 0}, {5000, 700}, {5700, 0}},
         {{0, 0, 1},
          {2000000, 0, 0},
          {2500000, 0, 1},
          {3700000, 0, 0},
          {4500000, 0, 1},
          {5200000, 0, 0}}},
        // Pages that only time out: the next page replaces the one before
        // when it comes before the time-out; otherwise the screen is
        // cleared at the time-out. The last page is cleared at its own.
        // (Matroska: a transport stream's long gap would count as a jump of
        // its clock and be closed.)
        {"timed_out.mkv",
         {{500, 2000}, {3000, 2000}, {40000, 2000}},
         {{0, 0, 1},
          {2500000, 0, 1},
          {2500000 + kTimeOutMs * 1000, 0, 0},
          {39500000, 0, 1},
          {39500000 + kTimeOutMs * 1000, 0, 0}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source);
        task_.Reset();
        const std::string source = Out(c.Source);
        ASSERT_NO_FATAL_FAILURE(WriteDvbFile(source, c.Pages));
        const std::vector<TPage> decoded = DecodedPages(source);
        ASSERT_EQ(decoded.size(), c.Pages.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            EXPECT_EQ(decoded[i].Pts, int64_t{1000} * c.Pages[i].Ms);
            EXPECT_EQ(decoded[i].EndMs, kTimeOutMs);
            EXPECT_EQ(decoded[i].Regions, c.Pages[i].LengthMs > 0 ? 1 : 0);
        }

        const std::string output = std::string("out_") + c.Source;
        EXPECT_EQ(ConvertCatching({source}, output, {{"scodec", "dvbsub"}}), "");
        EXPECT_TRUE(task_.Finished);
        EXPECT_EQ(FromFirst(DecodedPages(Out(output))), c.Expected);
        EXPECT_EQ(CuePackets(Out(output)).size(), c.Expected.size());
    }
}

TEST_F(TranscodeSubtitleTest, SubtitlesWithoutATimeAreSkippedOrRefused) {
    // Raw DVB subtitles carry no times: the demuxer gives none.
    std::vector<std::pair<int, std::string>> encoded;
    ASSERT_NO_FATAL_FAILURE(EncodeDvbPages({{500, 2000}, {2500, 0}}, encoded));
    std::string raw;
    for (const auto& [ms, bytes] : encoded)
        raw += bytes;
    const std::string source = Out("pages.dvbsub");
    WriteFileBytes(source, raw);
    const std::vector<TPage> decoded = DecodedPages(source);
    ASSERT_FALSE(decoded.empty());
    for (const TPage& page : decoded)
        ASSERT_EQ(page.Pts, AV_NOPTS_VALUE);

    // Next to the pictures of another input, so that the output has
    // something to hold: a Matroska file without a single packet cannot be
    // read back.
    const std::vector<std::string> inputs = {Source(), source};
    const TOptions options = {{"vcodec", "copy"}, {"an", "1"}, {"scodec", "dvbsub"}};

    // Logged, and the conversion goes on without the subtitle.
    EXPECT_EQ(ConvertCatching(inputs, "skipped.mkv", options), "");
    EXPECT_TRUE(task_.Finished);
    EXPECT_TRUE(LoggedWith(llError, "Subtitle packets must have a pts"));
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                         ShellQuote(Out("skipped.mkv"))),
              "video\nsubtitle\n");
    EXPECT_TRUE(CuePackets(Out("skipped.mkv")).empty());
    EXPECT_EQ(VideoPackets(Out("skipped.mkv")), VideoPackets(Source()));

    // With "xerror" the conversion stops.
    task_.Reset();
    log_.clear();
    TOptions refusing = options;
    refusing.emplace_back("xerror", "1");
    EXPECT_EQ(ConvertCatching(inputs, "refused.mkv", refusing), "Subtitle packets must have a pts");
    EXPECT_FALSE(LoggedWith(llError, "Subtitle packets must have a pts"));
}
