// A real task (inputs and outputs are opened) with the conversion libraries
// loaded, a fresh folder for outputs and the log lines collected.
#pragma once

#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "ffmpegtask.h"
#include "fixtures.h"
#include "tasktest.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Pictures of the first video stream of `file`, counted by decoding it
// with ffprobe.
inline int DecodedFrameCount(const std::string& file) {
    return std::atoi(RunCommand("ffprobe -v error -count_frames -select_streams v:0 "
                                "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                ShellQuote(file))
                         .c_str());
}

// The first audio stream of `file` decoded by the ffmpeg tool to 8 kHz
// mono 16-bit samples.
inline std::vector<int16_t> DecodedSamples(const std::string& file) {
    const std::string raw = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file) +
                                       " -map 0:a:0 -ac 1 -ar 8000 -f s16le - 2>/dev/null");
    std::vector<int16_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                          (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    return samples;
}

class FileTest : public TTaskTest<TCustomFFmpeg> {
protected:
    void SetUp() override {
        TTaskTest::SetUp();
        folder_ = MakeTempFolder();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        task_.CloseFiles();
        TTaskTest::TearDown();
        if (!folder_.empty())
            RunCommand("rm -rf " + ShellQuote(folder_));
    }

    // Whether a line at `level` holds `text`.
    bool LoggedWith(TLogLevel level, const std::string& text) const {
        for (const auto& [l, m] : log_)
            if (l == level && m.find(text) != std::string::npos)
                return true;
        return false;
    }
    bool OpenInput(const std::string& fixture) {
        return task_.OpenInputFile(fixtures::FixturePath(fixture));
    }
    // Opens an output in the test's folder; the output count or -1.
    int OpenOutput(const std::string& name, bool join = false) {
        return task_.OpenOutputFile(folder_ + name, join);
    }
    void Set(const std::vector<std::pair<std::string, std::string>>& options) {
        for (const auto& [name, value] : options)
            task_.Dispatch(name, value);
    }
    using TOptions = std::vector<std::pair<std::string, std::string>>;
    // Converts `input` (a path) into the output `name` of the test's folder:
    // `inputOptions` before the input is opened, `outputOptions` before the
    // output is; the files are closed afterwards.
    void ConvertFile(const std::string& input, const TOptions& inputOptions,
                     const std::string& name, const TOptions& outputOptions) {
        Set(inputOptions);
        ASSERT_TRUE(task_.OpenInputFile(input)) << task_.LastErrMsg;
        Set(outputOptions);
        ASSERT_GT(OpenOutput(name), 0) << task_.LastErrMsg;
        task_.Transcode();
        task_.CloseFiles();
    }
    void ConvertFile(const std::string& input, const std::string& name,
                     const TOptions& outputOptions) {
        ConvertFile(input, {}, name, outputOptions);
    }
    // Opens `inputs` and the output `name` after `options`, then converts;
    // the message of a conversion that raised, else "".
    std::string ConvertCatching(const std::vector<std::string>& inputs, const std::string& name,
                                const TOptions& options) {
        for (const std::string& input : inputs)
            EXPECT_TRUE(task_.OpenInputFile(input)) << task_.LastErrMsg;
        Set(options);
        EXPECT_GT(OpenOutput(name), 0) << task_.LastErrMsg;
        std::string message;
        try {
            task_.Transcode();
        } catch (const FFmpegException& e) {
            message = e.what();
        }
        task_.CloseFiles();
        return message;
    }
    // The source fixture into lossless pictures without sound, after
    // `options`: what arrives at the encoder can be compared exactly.
    void ConvertLossless(const std::string& name, const TOptions& options = {}) {
        TOptions all = options;
        all.insert(all.end(), {{"vcodec", "ffv1"}, {"an", "1"}});
        ConvertFile(Source(), name, all);
    }
    // Connects a progress handler that keeps the status line of the final
    // report in lastLine_.
    void KeepLastStatusLine() {
        task_.OnProgress = [this](const TProgressInfo& info, const std::string& line) {
            if (info.FileIndex < 0)
                lastLine_ = line;
        };
    }
    std::string Out(const std::string& name) const { return folder_ + name; }
    static std::string Source() { return fixtures::FixturePath("h264_aac.mp4"); }
    TTaskSettings& S() { return task_.Settings(); }
    // Stream `index` of output `output`.
    TOutputStream& OutStream(int output, int index) {
        return task_.OutputFile(output).Streams.at(index);
    }
    AVCodecContext* OutCodec(int output, int index) { return OutStream(output, index).Codec.get(); }

    TPathFileName folder_;
    std::string lastLine_; // see KeepLastStatusLine
};
