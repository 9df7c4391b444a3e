// fuzz-seeds FOLDER: writes the seed corpus of every fuzz target into
// FOLDER/<target>/: small media files made through the libraries for the
// probe and the transcoder, and short texts for the option, record and INI
// targets. Nothing binary is kept in the source tree.
#include "ffloader.h"
#include "fixtures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Counts every seed that could not be made or written; the program keeps going after each so one
// bad seed does not stop the rest, and the exit status reports them.
int failures = 0;

void WriteSeed(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also shows here, since writing to an unopened stream sets its fail state.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        ++failures;
    }
}

// Every video seed is 48x32 at 25 frames per second; only the codec differs.
fixtures::VideoSpec Video(const char* codec) {
    fixtures::VideoSpec v;
    v.codec = codec;
    v.width = 48;
    v.height = 32;
    v.frameRate = AVRational{25, 1};
    return v;
}

// Defaults are 22050 Hz and one channel; callers pass other rates or stereo where a codec or
// container calls for them.
fixtures::AudioSpec Audio(const char* codec, int rate = 22050, int channels = 1) {
    fixtures::AudioSpec a;
    a.codec = codec;
    a.sampleRate = rate;
    a.channels = channels;
    return a;
}

// Every media seed lasts 0.4 seconds; the video is optional and the audio list may hold any number
// of tracks.
fixtures::FixtureSpec Media(const char* file, std::optional<fixtures::VideoSpec> video,
                            std::vector<fixtures::AudioSpec> audio, const char* format = "") {
    fixtures::FixtureSpec s;
    s.file = file;
    s.format = format;
    s.seconds = 0.4;
    s.video = std::move(video);
    s.audio = std::move(audio);
    return s;
}

// Short files in the containers and codecs the converter meets most.
std::vector<fixtures::FixtureSpec> MediaSeeds() {
    std::vector<fixtures::FixtureSpec> set;
    set.push_back(Media("mpeg4_mp2.avi", Video("mpeg4"), {Audio("mp2")}));
    set.push_back(Media("h264_aac.mp4", Video("libx264"), {Audio("aac")}));
    set.push_back(Media("mpeg4_vorbis.mkv", Video("mpeg4"), {Audio("libvorbis", 44100, 2)}));
    set.push_back(Media("mpeg2_mp2.ts", Video("mpeg2video"), {Audio("mp2", 48000)}));
    set.push_back(Media("mpeg1_mp2.mpg", Video("mpeg1video"), {Audio("mp2", 44100)}));
    set.push_back(Media("wmv2_wmav2.wmv", Video("wmv2"), {Audio("wmav2")}));
    set.push_back(Media("flv1_mp3.flv", Video("flv"), {Audio("libmp3lame")}));
    // The sound-only seeds pass std::nullopt, so they have no video stream at all.
    set.push_back(Media("tone.mp3", std::nullopt, {Audio("libmp3lame")}));
    set.push_back(Media("tone.wav", std::nullopt, {Audio("pcm_s16le", 8000)}));
    set.push_back(Media("tone.ogg", std::nullopt, {Audio("libvorbis", 44100, 2)}));
    set.push_back(Media("tone.flac", std::nullopt, {Audio("flac", 8000)}));
    set.push_back(Media("mjpeg.mov", Video("mjpeg"), {Audio("pcm_s16le", 8000)}));
    // The metadata seed carries tags in several shapes, including a date, a "3/12" track and a
    // timestamp with a time zone.
    fixtures::FixtureSpec meta = Media("metadata.mkv", Video("mpeg4"), {Audio("aac")});
    meta.metadata = {{"title", "Seed"},
                     {"artist", "Plumo"},
                     {"date", "2009-05-01"},
                     {"track", "3/12"},
                     {"creation_time", "2020-01-02T03:04:05Z"}};
    set.push_back(meta);
    fixtures::FixtureSpec sub = Media("subtitle.mkv", Video("mpeg4"), {Audio("aac")});
    sub.subtitle = fixtures::SubtitleSpec{};
    // One subtitle event with times 50 and 300 and the text "Line".
    sub.subtitle->events = {{50, 300, "Line"}};
    set.push_back(sub);
    fixtures::FixtureSpec cut = Media("truncated.mp4", Video("mpeg4"), {Audio("aac")});
    cut.truncateTo = 0.5;
    set.push_back(cut);
    return set;
}

// Option lists: a mode byte, then "name=value" lines.
const char* const kOptionSeeds[][2] = {
    {"\x00", "vcodec=mpeg4\nacodec=mp2\ns=320x240\nr=25\naspect=4:3\nb=800000\nab=128000\n"},
    {"\x01", "f=avi\nss=1.5\nitsoffset=-0.5\nitsscale=0:1.25\nprogramid=1\nmap=0:0\n"},
    {"\x00", "croptop=8\ncropbottom=8\ns=640x480\ncropleft=4\npix_fmt=yuv420p\n"},
    {"\x00", "intra_matrix=8,16,19,22,26,27,29,34\nvtag=XVID\natag=0x55\nstreamid=0:257\n"},
    {"\x00", "metadata=title=Seed\ntimestamp=2009-05-01 12:00:00\nt=00:00:10.5\nfs=1000000\n"},
    {"\x00", "target=pal-dvd\nvbsf=h264_mp4toannexb\nabsf=aac_adtstoasc\nsample_fmt=s16\n"},
    {"\x00", "vcodec=libx264\nvpre=medium\nqscale=3\nmuxdelay=0.7\nmuxpreload=0.5\n"},
    {"\x02", "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8\nme_range=16\ng=250\n"},
    {"\x01", "loglevel=quiet\nan=1\nvn=0\nsn=1\nmap_meta_data=0:0\ny\nrc_override=0,10,2\n"},
};

// Records: FuzzedDataProvider text fields ("\\" followed by a character
// ends one), then numbers taken from the end of the input.
const char* const kRecordSeeds[] = {
    "vcodec=mpeg4<CRLF>acodec=mp2<CRLF>s=64x48\\ avi\\ \\ vf=scale=32:24\nnewaudio=\\ "
    "x\\ mpeg4\\ mp2\\ \\ \\ 25\\ 64x48\\ 4:3\\ \\ \\ \\ eng\\ Title\\ Comment\\ ",
    "ss=0.1\r\nitsoffset=0.2\\ \\ f=avi\r\nb=100000\r\ng=12\r\nnewvideo\r\n\\ \\ mpeg4\\ "
    "mp2\\ \\ \\ 10\\ \\ 16:9\\ hflip\\ \\ \\ \\ \\ \\ \\ \\ \x01\x02\x03\x04\x05\x06\x07\x08"
    "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0",
    "\\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \\ \x7f\xff\xff\xff\x01\x00\x00\x00"
    "\x00\x00\x10\x00\x02\x00\x00\x00\x44\xac\x00\x00",
};

// INI: section, key and value ("\\ " ends each), then the file.
const char* const kIniSeeds[] = {
    "Main\\ Volume\\ 80\\ [Main]\nVolume=50\nMute=0\n\n[Recent]\nFile1=/home/a.avi\n",
    "recent\\ File2\\ /tmp/b.mkv\\ ; comment\r\n[Recent]\r\nFile1 = x \r\n[RECENT]\r\nFile1=y",
    "New\\ Key\\ 1\\ \xEF\xBB\xBF[Options]\n# note\nWidth=+320\nHeight=-1\n[Empty]\n",
    "S\\ K\\ V\\ no section=1\n[S]\nk=2\nK=3\n[s ] trailing\nz=\n",
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz-seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    // The libraries must be loaded before any fixture is made, because MakeFixture builds the
    // media through them; failure exits with 1, a wrong call with 2.
    if (!FFLoader().LoadLibs(EngineLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
        return 1;
    }
    const fs::path media = root / "media";
    // Media seeds are made once into root/media and then copied, so the probe and transcode
    // corpora hold the same files.
    fs::create_directories(media);
    for (const fixtures::FixtureSpec& spec : MediaSeeds()) {
        std::string error;
        if (!fixtures::MakeFixture(media.string(), spec, error)) {
            std::fprintf(stderr, "%s: %s\n", spec.file.c_str(), error.c_str());
            ++failures;
        }
    }
    // overwrite_existing lets the tool be run again into the same folder, replacing older seeds.
    for (const char* target : {"probe", "transcode"}) {
        fs::create_directories(root / target);
        for (const auto& entry : fs::directory_iterator(media))
            fs::copy_file(entry.path(), root / target / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    }
    // The counter starts again for each corpus, so every folder holds seed1, seed2 and so on.
    int n = 0;
    for (const auto& seed : kOptionSeeds)
        WriteSeed(root / "options", "seed" + std::to_string(++n),
                  std::string(seed[0], 1) + seed[1]);
    n = 0;
    for (const char* seed : kRecordSeeds)
        WriteSeed(root / "records", "seed" + std::to_string(++n), seed);
    n = 0;
    for (const char* seed : kIniSeeds)
        WriteSeed(root / "ini", "seed" + std::to_string(++n), seed);
    std::printf("seed corpora written to %s\n", root.c_str());
    // Any single failure makes the exit status 1, even though every other seed was still written.
    return failures == 0 ? 0 : 1;
}
