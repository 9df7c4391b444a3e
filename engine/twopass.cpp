// Two-pass encoding: the first pass writes the encoder's statistics into a
// log file per output stream, the second reads them back. libx264 keeps its
// own statistics files under the same name.
#include "ffapi.h"
#include "transcoder.h"
#include "utils.h"

#include <cstdio>
#include <cstring>

void TFileCloser::operator()(FILE* file) const {
    std::fclose(file);
}

void TTranscoder::OpenPassLog(TTranscodeOutput& ost, int index) {
    AVCodecContext* enc = ost.Encoder();
    const bool pass1 = enc->flags & AV_CODEC_FLAG_PASS1;
    const bool pass2 = enc->flags & AV_CODEC_FLAG_PASS2;
    if (!pass1 && !pass2)
        return;
    std::string name =
        (settings_.PassLogFile.empty() ? std::string("ffmpeg2pass") : settings_.PassLogFile) + "-" +
        std::to_string(index) + ".log";
    if (name.size() > 1023)
        name.resize(1023);
    const bool ownStatistics =
        ost.Record->Encoder && std::strcmp(ost.Record->Encoder->name, "libx264") == 0;
    if (ownStatistics) {
        AVDictionary* options = ost.Record->EncoderOptions.release();
        av::av_dict_set(&options, "stats", name.c_str(), AV_DICT_DONT_OVERWRITE);
        ost.Record->EncoderOptions.reset(options);
    }
    if (pass1) {
        ost.PassLog.reset(std::fopen(name.c_str(), "wb"));
        if (!ost.PassLog)
            RaiseFFmpeg("Cannot write log file %s for pass-1 encoding", name.c_str());
        if (ownStatistics) // the encoder writes the file itself
            ost.PassLog.reset();
        return;
    }
    std::unique_ptr<FILE, TFileCloser> file(std::fopen(name.c_str(), "rb"));
    std::string text;
    if (file) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
            text.append(buffer, got);
    }
    if (!file || std::ferror(file.get()) || text.empty())
        RaiseFFmpeg("Cannot read file: Error reading log file \"%s\" for pass-2 encoding",
                    name.c_str());
    if (ownStatistics)
        return;
    // The encoder reads the statistics at opening; tear-down frees them.
    enc->stats_in = av::av_strdup(text.c_str());
    if (!enc->stats_in)
        RaiseFFmpeg("Could not allocate file buffer: Error reading log file \"%s\" for pass-2 "
                    "encoding",
                    name.c_str());
}

// After each encoded packet of a first pass.
void TTranscoder::WritePassLog(TTranscodeOutput& ost) {
    const AVCodecContext* enc = ost.Encoder();
    if (ost.PassLog && enc->stats_out)
        std::fputs(enc->stats_out, ost.PassLog.get());
}
