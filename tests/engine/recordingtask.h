// A task whose file stage only records: opening inputs and outputs and
// adding streams are noted, together with every option call made from
// outside the task (calls that handlers make among themselves are not).
#pragma once

#include "ffloader.h"
#include "fflog.h"
#include "ffmpegtask.h"
#include "tasktest.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using TCalls = std::vector<std::pair<std::string, std::string>>;

class TRecordingTask : public TCustomFFmpeg {
public:
    TCalls Calls;
    std::vector<std::string> NewStreams; // kinds of the streams added, in order
    int Inputs = 0;
    int Outputs = 0;
    bool RefuseOutput = false;
    std::vector<const AVFormatContext*> InputContexts; // what InputContext answers

    void Dispatch(const std::string& name, const std::string& value) override {
        Nested nested(*this, name, value);
        TCustomFFmpeg::Dispatch(name, value);
    }
    void ApplyTarget(const std::string& type, const std::string& norm,
                     const std::string& defaultNorm) override {
        Nested nested(*this, "@target", type + "/" + norm + "/" + defaultNorm);
        TCustomFFmpeg::ApplyTarget(type, norm, defaultNorm);
    }
    bool OpenInputFile(const TPathFileName& fileName) override {
        Record("@open_input", fileName);
        ++Inputs;
        return true;
    }
    int OpenOutputFile(const TPathFileName& fileName, bool join) override {
        Record("@open_output", fileName + (join ? " join" : ""));
        if (RefuseOutput) {
            LastErrMsg = fileName + ": Permission denied";
            return -1;
        }
        return ++Outputs;
    }
    void NewOutputStream(AVMediaType type) override {
        NewStreams.push_back(type == AVMEDIA_TYPE_VIDEO   ? "video"
                             : type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                          : "subtitle");
    }
    int InputCount() const override { return Inputs; }
    int OutputCount() const override { return Outputs; }
    const AVFormatContext* InputContext(int index) const override {
        return index < static_cast<int>(InputContexts.size()) ? InputContexts[index] : nullptr;
    }

    // Applies a hand-written option list: "@open_input", "@open_output" and
    // "@target" (type/norm/default) entries call the task directly.
    void Apply(const TCalls& list) {
        for (const auto& [name, value] : list) {
            if (name == "@open_input") {
                OpenInputFile(value);
            } else if (name == "@open_output") {
                const bool join = value.ends_with(" join");
                OpenOutputFile(join ? value.substr(0, value.size() - 5) : value, join);
            } else if (name == "@target") {
                const size_t a = value.find('/');
                const size_t b = value.find('/', a + 1);
                ApplyTarget(value.substr(0, a), value.substr(a + 1, b - a - 1),
                            value.substr(b + 1));
            } else {
                Dispatch(name, value);
            }
        }
    }

private:
    void Record(const std::string& name, const std::string& value) {
        if (depth_ == 0)
            Calls.emplace_back(name, value);
    }
    struct Nested {
        Nested(TRecordingTask& t, const std::string& name, const std::string& value) : task(t) {
            task.Record(name, value);
            ++task.depth_;
        }
        ~Nested() { --task.depth_; }
        TRecordingTask& task;
    };
    int depth_ = 0;
};

// Loads the conversion libraries, resets a task and collects log lines.
class EngineTest : public TTaskTest<TRecordingTask> {
protected:
    bool Logged(TLogLevel level, const std::string& msg) const {
        for (const auto& [l, m] : log_)
            if (l == level && m == msg)
                return true;
        return false;
    }
    // The message of the FFmpegException that `name` = `value` raises, or
    // "" when it succeeds.
    std::string ErrorOf(const std::string& name, const std::string& value) {
        try {
            task_.Dispatch(name, value);
        } catch (const FFmpegException& e) {
            return e.what();
        }
        return "";
    }
    TTaskSettings& S() { return task_.Settings(); }
};

// The settings as text, for comparing two tasks or a task before and after.
std::string Fingerprint(TCustomFFmpeg& task);
