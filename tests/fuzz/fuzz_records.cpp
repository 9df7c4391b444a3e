// The task records: arbitrary extra-option texts and field values in an
// input and an output record, applied to a task that opens a real input and
// an output in the scratch folder (nothing is converted). The parsed
// extra-option lines are checked against their rules on the way.
#include "ffmpegtask.h"
#include "fuzzenv.h"
#include "taskrecords.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Aborting turns a broken rule into a crash that the fuzzer saves together with the input; the
// message names the rule that failed.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "extra-option lines: %s\n", what);
        std::abort();
    }
}

// Names are lower-case and no line holds a line break or is empty.
void CheckParsed(const std::string& text) {
    // Every parsed pair is checked, so a rule that holds for the first line but breaks on a later
    // one still fails.
    for (const auto& [name, value] : ParseExtOptions(text)) {
        // Only ASCII A to Z count as upper-case here; bytes above 127 in a name pass this check.
        for (char c : name)
            Check(!(c >= 'A' && c <= 'Z'), "upper-case letter in a name");
        Check(name.find_first_of("\r\n") == std::string::npos, "line break in a name");
        Check(value.find_first_of("\r\n") == std::string::npos, "line break in a value");
        // Only names are checked for "="; a value may hold one, as "metadata=title=Seed" in the
        // option seeds does.
        Check(name.find('=') == std::string::npos, "\"=\" in a name");
    }
}

// Lines left out: plug-ins are shared objects loaded by name, and a preset
// given by path reads any file.
bool Unsafe(const std::string& text) {
    for (const auto& [name, value] : ParseExtOptions(text)) {
        if (name == "vhook")
            return true;
        // A preset value without "/" is a plain name and is let through: "vpre=medium" is kept,
        // while "vpre=a/b" drops the whole run.
        const bool preset = name == "apre" || name == "vpre" || name == "spre" || name == "fpre";
        if (preset && value.find('/') != std::string::npos)
            return true;
    }
    return false;
}

// ConsumeRandomLengthString takes bytes from the front of the input and returns fewer than `max`,
// possibly none, when the input runs short.
std::string Text(FuzzedDataProvider& in, size_t max = 48) {
    return in.ConsumeRandomLengthString(max);
}

void FillOutput(FuzzedDataProvider& in, TOutputOptions& o) {
    o.FileFormat = in.ConsumeBool() ? Text(in, 16) : std::string();
    o.AudioCodec = Text(in, 16);
    o.VideoCodec = Text(in, 16);
    o.AudioPreset = Text(in, 24);
    o.VideoPreset = Text(in, 24);
    o.FrameRate = Text(in, 12);
    o.FrameSize = Text(in, 12);
    o.AspectRatio = Text(in, 12);
    o.VideoFilters = Text(in, 32);
    o.AudioTag = Text(in, 6);
    o.VideoTag = Text(in, 6);
    o.AudioLanguage = Text(in, 6);
    o.Metadata.Title = Text(in, 16);
    o.Metadata.Comment = Text(in, 16);
    // Numbers take their whole type's range, so negative, zero and extreme values all reach the
    // record code.
    o.Metadata.TimeStamp = in.ConsumeFloatingPoint<double>();
    o.Metadata.Year = in.ConsumeIntegral<int32_t>();
    o.Metadata.Track = in.ConsumeIntegral<int32_t>();
    o.DisableAudio = in.ConsumeBool();
    o.DisableVideo = in.ConsumeBool();
    o.DisableSubtitle = in.ConsumeBool();
    o.CopyTimestamps = in.ConsumeBool();
    o.PacketSize = in.ConsumeIntegral<int32_t>();
    o.MuxRate = in.ConsumeIntegral<int32_t>();
    o.MuxDelay = in.ConsumeFloatingPoint<float>();
    o.MuxPreload = in.ConsumeFloatingPoint<float>();
    o.AudioVolume = in.ConsumeIntegral<int32_t>();
    o.AudioChannels = in.ConsumeIntegral<int32_t>();
    o.AudioSampleRate = in.ConsumeIntegral<int32_t>();
    o.AudioBitrate = in.ConsumeIntegral<int32_t>();
    o.AudioSync = in.ConsumeIntegral<int32_t>();
    o.CropTop = in.ConsumeIntegral<int32_t>();
    o.CropLeft = in.ConsumeIntegral<int32_t>();
    o.GOPSize = in.ConsumeIntegral<int32_t>();
    o.VideoBitrate = in.ConsumeIntegral<int32_t>();
    o.MaxRate = in.ConsumeIntegral<int32_t>();
    o.BufferSize = in.ConsumeIntegral<int32_t>();
    o.VideoSync = in.ConsumeIntegral<int32_t>();
    // When the bool is false the field gets kNoTime, so both the unset case and arbitrary 64-bit
    // positions are tried.
    o.StartPosition = in.ConsumeBool() ? in.ConsumeIntegral<int64_t>() : kNoTime;
    o.RecordingTime = in.ConsumeBool() ? in.ConsumeIntegral<int64_t>() : kNoTime;
    // The target fields are kept to small ranges (0..4, 0..3, 0..2) rather than whole integers.
    o.TargetType = in.ConsumeIntegralInRange<int32_t>(0, 4);
    o.TargetNorm = in.ConsumeIntegralInRange<int32_t>(0, 3);
    o.TargetNormDefault = in.ConsumeIntegralInRange<int32_t>(0, 2);
    o.Join = in.ConsumeBool();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::Init();
    fuzzenv::SampleMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 8192 bytes are skipped; each text is capped at 512 bytes anyway, so longer
    // inputs add little.
    if (size > 8192)
        return 0;
    FuzzedDataProvider in(data, size);
    TInputOptions input;
    // Order matters: texts are taken from the front of the data while bools and numbers come from
    // its end, so reordering these calls changes what every saved seed means.
    input.ExtOptions = Text(in, 512);
    input.FileFormat = in.ConsumeBool() ? Text(in, 16) : std::string();
    input.StartPosition = in.ConsumeBool() ? in.ConsumeIntegral<int64_t>() : kNoTime;
    input.ProgramID = in.ConsumeIntegral<int32_t>();
    TOutputOptions output;
    output.ExtOptions = Text(in, 512);
    FillOutput(in, output);
    // The parse checks run before the Unsafe filter, so even inputs that are then dropped have
    // their parsed lines checked.
    CheckParsed(input.ExtOptions);
    CheckParsed(output.ExtOptions);
    // The preset fields of the output record are filtered for "/" just as preset lines in the
    // option texts are.
    if (Unsafe(input.ExtOptions) || Unsafe(output.ExtOptions) ||
        output.AudioPreset.find('/') != std::string::npos ||
        output.VideoPreset.find('/') != std::string::npos)
        return 0;

    // One task is kept for the whole process and reused; Reset at the start of each run clears
    // what the previous run left.
    static TCustomFFmpeg task;
    task.Reset();
    TStoredRecords stored;
    std::string error;
    // The output record is applied only when the input record succeeded; both calls share `stored`
    // and `error`.
    if (ApplyInputRecord(task, &input, fuzzenv::SampleMedia(), stored, error))
        ApplyOutputRecord(task, &output, fuzzenv::ScratchFolder() + "out.avi", stored, error);
    // The files are closed whether or not either record applied, and before the output is deleted,
    // so each run starts without the last run's output file.
    task.CloseFiles();
    std::remove((fuzzenv::ScratchFolder() + "out.avi").c_str());
    // An extra option can change the log level, so it is put back after every run.
    fuzzenv::RestoreLogLevel();
    return 0;
}
