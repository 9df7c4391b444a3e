// Progress reports: the status line and the numbers of TProgressInfo, and
// the summary of bytes per kind at the end.
#include "ffapi.h"
#include "transcoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Appends a formatted piece while the line stays within its 1024 bytes.
void Append(std::string& line, const std::string& piece) {
    // A piece that would bring the line to 1024 bytes or more is dropped whole, not cut; a shorter
    // piece after it can still fit.
    if (line.size() + piece.size() < 1024)
        line += piece;
}

// Quantisers seen in status lines, process-wide.
std::array<std::atomic<int64_t>, 52> g_quantiserHistogram{};

// Peak signal is 255, so the error passed in is already normalised by 255²; an error of 1e-4 gives
// 40 dB, and an error of 0 gives infinity.
double Psnr(double error) {
    return -10.0 * std::log10(error);
}

} // namespace

// Builds one status line from the active output streams. The first video stream supplies frame,
// fps and quality, and later video streams add only their quality. Every active stream offers its
// end time, and the smallest positive one is the reported time. The line goes to the progress
// handler, or to the log when there is none.
void TTranscoder::Report(bool last, int inputIndex) {
    int frameNumber = -1;
    int fps = -1;
    float quality = -1.0f;
    int64_t totalSize = 0;
    if (AVIOContext* pb = task_.OutputFile(0).Context->pb) {
        // The file on disk lags behind what the muxer has buffered; the
        // larger of its size and the write position is what was written.
        totalSize = std::max<int64_t>({av::avio_size(pb), av::avio_seek(pb, 0, SEEK_CUR), 0});
    }
    std::string line;
    bool videoReported = false;
    double tMin = 1e10;
    for (const TTranscodeOutput& ost : osts_) {
        if (!ost.Active) // a joined input already written
            continue;
        const bool video = ost.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        const float q = ost.EncodingNeeded ? ost.Quality : -1.0f;
        // A second or later video stream adds only its quality.
        if (video && videoReported) {
            Append(line, FormatText("q=%2.1f ", q));
        } else if (video && ost.Active) {
            const double elapsed =
                static_cast<double>(av::av_gettime_relative() - loopStart_) / AV_TIME_BASE;
            frameNumber = ost.FrameNumber;
            // Nothing to tell before the first picture; the final report
            // is always given.
            if (frameNumber < 1 && !last)
                return;
            // Rounded to the nearest whole number: 250 frames in 10.2 s gives floor(24.51 + 0.5) =
            // 25; within the first second it is 0.
            fps = elapsed > 1.0 ? static_cast<int>(std::floor(frameNumber / elapsed + 0.5)) : 0;
            quality = q;
            Append(line, FormatText("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, q));
            if (last)
                Append(line, "L");
            if (settings_.QpHist)
                AppendQuantiserHistogram(line, q);
            if (ost.EncodingNeeded && (ost.Encoder()->flags & AV_CODEC_FLAG_PSNR))
                AppendPsnr(line, ost, frameNumber, last);
            videoReported = true;
        }
        double endTime = 0.0;
        // Encoded streams other than subtitles use the encoder's sync pts in the encoder time
        // base; the rest use the last pts written in the stream time base. For example, SyncPts
        // 250 at 1/25 gives 10.0 s.
        if (ost.EncodingNeeded && ost.Stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE)
            endTime = ost.SyncPts * av_q2d(ost.Encoder()->time_base);
        else if (ost.LastPts != AV_NOPTS_VALUE)
            endTime = ost.LastPts * av_q2d(ost.Stream->time_base);
        if (endTime > 0.0 && endTime < tMin)
            tMin = endTime;
    }
    // Keeps the divisor of the bitrate at 0.01 s or more.
    if (tMin < 0.01)
        tMin = 0.01;
    // Bytes become kbit/s: 1,250,000 bytes over 10 s gives 1000.
    const double bitRate = totalSize * 8.0 / tMin / 1000.0;
    Append(line, FormatText("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0,
                            tMin, bitRate));
    if (DupFrames || DropFrames)
        Append(line, FormatText(" dup=%d drop=%d", DupFrames, DropFrames));
    // The handler gets every line; the log keeps those whose counts changed.
    if (DupDropChanged && settings_.Verbose >= 0 && task_.OnProgress) {
        DupDropChanged = false;
        FFLogger().Log(&task_, llVerbose, line);
    }
    if (task_.OnProgress) {
        TProgressInfo info;
        info.FileIndex = inputIndex;
        info.FrameNumber = frameNumber;
        info.FPS = fps;
        info.Quality = quality;
        info.BitRate = static_cast<float>(bitRate);
        info.CurrentSize = totalSize;
        info.CurrentDuration = static_cast<int64_t>(tMin * AV_TIME_BASE);
        info.TotalDuration = task_.TotalDuration;
        task_.OnProgress(info, line);
    } else if (settings_.Verbose >= 0 && (settings_.Verbose > 0 || last)) {
        FFLogger().Log(&task_, llVerbose, line);
    }
    if (last && settings_.Verbose >= 0) {
        const double raw =
            static_cast<double>(VideoBytes + AudioBytes + SubtitleBytes + GlobalHeaderBytes);
        // Container bytes beyond the streams' payload, as a percentage: 1,050,000 written against
        // 1,000,000 raw gives 5%.
        const double overhead = raw > 0 ? 100.0 * (totalSize - raw) / raw : 0.0;
        FFLogger().LogFmt(&task_, llVerbose,
                          "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %f%%",
                          VideoBytes / 1024.0, AudioBytes / 1024.0, GlobalHeaderBytes / 1024.0,
                          overhead);
    }
}

void TTranscoder::AppendQuantiserHistogram(std::string& line, float quality) {
    // The rounded quality is counted in one of 52 bins; a value outside 0 to 51 is not counted.
    const long q = std::lround(quality);
    if (q >= 0 && q < static_cast<long>(g_quantiserHistogram.size()))
        ++g_quantiserHistogram[q];
    // Only the first 32 bins are shown, each as round(log2(count + 1)) in hex: a count of 100
    // gives log2(101) ≈ 6.66, shown as 7.
    for (int i = 0; i < 32; ++i)
        Append(line, FormatText("%X", static_cast<int>(std::lround(
                                          std::log2(g_quantiserHistogram[i].load() + 1.0)))));
}

// PSNR of the last picture's planes, or of the whole stream in the final
// report.
void TTranscoder::AppendPsnr(std::string& line, const TTranscodeOutput& ost, int frameNumber,
                             bool last) {
    const AVCodecContext* enc = ost.Encoder();
    Append(line, "PSNR=");
    double errorSum = 0.0;
    double scaleSum = 0.0;
    for (int j = 0; j < 3; ++j) {
        // The final report uses the encoder's error summed over the whole stream; otherwise it
        // uses the last picture's errors kept in ost.Errors.
        const double error =
            last ? static_cast<double>(enc->error[j]) : static_cast<double>(ost.Errors[j]);
        // Peak energy of one luma plane, multiplied by the frame count when the error covers the
        // whole stream; the two chroma planes get a quarter of it.
        double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
        if (last)
            scale *= frameNumber;
        if (j > 0)
            scale /= 4;
        errorSum += error;
        scaleSum += scale;
        Append(line, FormatText("%c:%2.2f ", "YUV"[j], Psnr(error / scale)));
    }
    // The combined value divides the summed errors by the summed scales, so it is not an average
    // of the three dB values.
    Append(line, FormatText("*:%2.2f ", Psnr(errorSum / scaleSum)));
}

void TTranscoder::FrameStatistics(const TTranscodeOutput& ost, int frameBytes) {
    const AVCodecContext* enc = ost.Encoder();
    // The statistics file is opened on the first call and then kept in vstats_; if it cannot be
    // opened, an exception is thrown.
    if (!vstats_) {
        vstats_.reset(std::fopen(settings_.VstatsFileName.c_str(), "w"));
        if (!vstats_)
            throw FFmpegException("fopen fail: " + settings_.VstatsFileName);
    }
    FILE* file = vstats_.get();
    // The picture being written is counted once it is out.
    std::fprintf(file, "frame= %5d q= %2.1f ", ost.FrameNumber + 1, ost.Quality);
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        std::fprintf(file, "PSNR= %6.2f ",
                     Psnr(static_cast<double>(ost.Errors[0]) /
                          (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
    std::fprintf(file, "f_size= %6d ", frameBytes);
    // Time is at least 0.01 s so the average bitrate never divides by zero.
    const double t = std::max(ost.SyncPts * av_q2d(enc->time_base), 0.01);
    // This picture's bits over one time-base tick: 5000 bytes at 1/25 gives 40000 / 0.04 / 1000 =
    // 1000 kbit/s.
    const double frameRate = frameBytes * 8 / av_q2d(enc->time_base) / 1000.0;
    const double average = VideoBytes * 8.0 / t / 1000.0;
    std::fprintf(file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 VideoBytes / 1024.0, t, frameRate, average);
    std::fprintf(file, "type= %c\n",
                 av::av_get_picture_type_char(static_cast<AVPictureType>(ost.PictureType)));
}
