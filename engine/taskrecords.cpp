/*
 * Turns input and output option records into option dispatches on a TCustomFFmpeg task and then
 * opens the file. The ExtOptions text is parsed into lowercased name=value lines. For outputs, the
 * codec, preset, size and filter lines go into a TDefaultsList: its "def_" values configure the
 * output's own streams, and its remaining lines are taken in order by the extra streams added once
 * the output is open. Each record is copied into a stored slot indexed by the task's current input
 * or output count; the slot is reset when no record is given or an output fails to open.
 */
#include "taskrecords.h"

#include "ffmpegtask.h"
#include "utils.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <initializer_list>

namespace {

using TOptionLines = std::vector<std::pair<std::string, std::string>>;

// Exact, case-sensitive comparison; callers compare against names already lowercased by
// ParseExtOptions.
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

std::string FloatText(float value) {
    char text[32];
    // %g keeps six significant digits, so 0.44f prints as "0.44".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string BoolText(bool value) {
    return value ? "1" : "0";
}

std::string MicrosecondsText(int64_t us) {
    // For example, 1500000 gives "1500000us".
    return Decimal(us) + "us";
}

// The name=value list of step "defaults" of an output: "def_" entries from
// the record, then the codec, preset, size and filter lines of ExtOptions.
class TDefaultsList {
public:
    // Value of the first entry named `name`, empty when there is none.
    std::string Value(const std::string& name) const {
        for (const auto& [n, v] : entries_)
            if (n == name)
                return v;
        return {};
    }
    // Replaces the value of the first entry with that name, or appends one.
    void SetValue(const std::string& name, const std::string& value) {
        for (auto& [n, v] : entries_)
            if (n == name) {
                v = value;
                return;
            }
        entries_.emplace_back(name, value);
    }
    // Add drops empty values and Append keeps them; only the record fields go through Add.
    void Add(const std::string& name, const std::string& value) {
        if (!value.empty())
            entries_.emplace_back(name, value);
    }
    void Append(const std::string& name, const std::string& value) {
        entries_.emplace_back(name, value);
    }
    // The value of the first line named `name`, removed from the list; the
    // record's value ("def_" + name) when there is none.
    std::string Take(const std::string& name) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == name) {
                std::string value = it->second;
                entries_.erase(it);
                return value;
            }
        return Value("def_" + name);
    }

private:
    TOptionLines entries_;
};

// Record fields seed the "def_" entries; an ExtOptions line fills one only when the record left it
// empty. Each such line is also kept under its own name for Take. With VideoCodec "mpeg2video" and
// a line vcodec=h264, def_vcodec stays mpeg2video and h264 waits for the first extra video stream.
TDefaultsList BuildDefaults(const TOutputOptions& o, const TOptionLines& ext) {
    TDefaultsList list;
    list.Add("def_acodec", o.AudioCodec);
    list.Add("def_vcodec", o.VideoCodec);
    list.Add("def_scodec", o.SubtitleCodec);
    list.Add("def_apre", o.AudioPreset);
    list.Add("def_vpre", o.VideoPreset);
    list.Add("def_spre", o.SubtitlePreset);
    list.Add("def_s", o.FrameSize);
    list.Add("def_vf", o.VideoFilters);
    for (auto [name, value] : ext) {
        if (value.empty() || !IsOneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre",
                                             "s", "vfilters", "vf"}))
            continue;
        // Both spellings of the video filter option share the "vf" entries.
        if (name == "vfilters")
            name = "vf";
        if (list.Value("def_" + name).empty())
            list.SetValue("def_" + name, value);
        list.Append(name, value);
    }
    return list;
}

void DispatchIfSet(TCustomFFmpeg& task, const char* name, const std::string& value) {
    if (!value.empty())
        task.Dispatch(name, value);
}

// Zero and negative values count as unset and are not dispatched.
void DispatchIfPositive(TCustomFFmpeg& task, const char* name, int64_t value) {
    if (value > 0)
        task.Dispatch(name, Decimal(value));
}

void ApplyExtLines(TCustomFFmpeg& task, const TOptionLines& lines,
                   std::initializer_list<const char*> skipped) {
    for (const auto& [name, value] : lines)
        if (!IsOneOf(name, skipped))
            task.Dispatch(name, value);
}

// The UTC text of a creation time, for the date parser.
std::string TimestampText(double dateTime) {
    // A creation time of 0.0 means "now".
    if (dateTime == 0.0)
        return "now";
    const std::time_t seconds = static_cast<std::time_t>(LocalDateTimeToUnix(dateTime));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void ApplyMetadata(TCustomFFmpeg& task, const TStreamInfo& m) {
    if (m.TimeStamp >= 0.0)
        task.Dispatch("timestamp", TimestampText(m.TimeStamp));
    if (m.Year > 0)
        task.Dispatch("metadata", "year=" + Decimal(m.Year));
    if (m.Track > 0)
        task.Dispatch("metadata", "track=" + Decimal(m.Track));
    // Pointers into the record avoid copying the strings; the array order is the order of the
    // metadata dispatches.
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &m.Title},     {"author", &m.Author}, {"copyright", &m.Copyright},
        {"comment", &m.Comment}, {"album", &m.Album},   {"genre", &m.Genre}};
    for (const auto& [key, value] : texts)
        if (!value->empty())
            task.Dispatch("metadata", std::string(key) + "=" + *value);
}

void ApplyAudioFields(TCustomFFmpeg& task, const TOutputOptions& o) {
    if (o.DisableAudio)
        task.Dispatch("an", BoolText(true));
    // Volume 0 is dispatched; only negative values count as unset.
    if (o.AudioVolume >= 0)
        task.Dispatch("vol", Decimal(o.AudioVolume));
    DispatchIfPositive(task, "ac", o.AudioChannels);
    DispatchIfPositive(task, "ar", o.AudioSampleRate);
    DispatchIfPositive(task, "ab", o.AudioBitrate);
    DispatchIfPositive(task, "abt", o.AudioBitrateTolerance);
    // The language and sync options are dispatched even when empty or zero.
    task.Dispatch("alang", o.AudioLanguage);
    task.Dispatch("async", Decimal(o.AudioSync));
    DispatchIfSet(task, "atag", o.AudioTag);
}

void ApplyVideoFields(TCustomFFmpeg& task, const TOutputOptions& o) {
    if (o.DisableVideo)
        task.Dispatch("vn", BoolText(true));
    DispatchIfSet(task, "r", o.FrameRate);
    DispatchIfSet(task, "aspect", o.AspectRatio);
    DispatchIfPositive(task, "croptop", o.CropTop);
    DispatchIfPositive(task, "cropbottom", o.CropBottom);
    DispatchIfPositive(task, "cropleft", o.CropLeft);
    DispatchIfPositive(task, "cropright", o.CropRight);
    DispatchIfPositive(task, "g", o.GOPSize);
    DispatchIfPositive(task, "vb", o.VideoBitrate);
    DispatchIfPositive(task, "maxrate", o.MaxRate);
    DispatchIfPositive(task, "minrate", o.MinRate);
    DispatchIfPositive(task, "bt", o.VideoBitrateTolerance);
    DispatchIfPositive(task, "bufsize", o.BufferSize);
    task.Dispatch("vsync", Decimal(o.VideoSync));
    DispatchIfSet(task, "vtag", o.VideoTag);
    task.Dispatch("vlang", o.VideoLanguage);
}

// The record's own fields, in record order, leaving out those that go
// through the defaults list and the target.
void ApplyOutputFields(TCustomFFmpeg& task, const TOutputOptions& o) {
    DispatchIfSet(task, "f", o.FileFormat);
    DispatchIfPositive(task, "packetsize", o.PacketSize);
    DispatchIfPositive(task, "muxrate", o.MuxRate);
    if (o.MuxDelay > 0)
        task.Dispatch("muxdelay", FloatText(o.MuxDelay));
    if (o.MuxPreload > 0)
        task.Dispatch("muxpreload", FloatText(o.MuxPreload));
    ApplyAudioFields(task, o);
    ApplyVideoFields(task, o);
    if (o.DisableSubtitle)
        task.Dispatch("sn", BoolText(true));
    task.Dispatch("slang", o.SubtitleLanguage);
    task.Dispatch("isync", BoolText(o.InputSync));
    if (o.CopyTimestamps)
        task.Dispatch("copyts", BoolText(true));
    // kNoTime marks an absent position or duration; any other value is sent in microseconds.
    if (o.StartPosition != kNoTime)
        task.Dispatch("ss", MicrosecondsText(o.StartPosition));
    if (o.RecordingTime != kNoTime)
        task.Dispatch("t", MicrosecondsText(o.RecordingTime));
    ApplyMetadata(task, o.Metadata);
}

void ApplyTargetFields(TCustomFFmpeg& task, const TOutputOptions& o) {
    // Only types 1 to 3 map to a preset; 0 and any other value leave the target out.
    if (o.TargetType < 1 || o.TargetType > 3)
        return;
    static const char* const kTypes[] = {"vcd", "svcd", "dvd"};
    // TargetNorm 1 is PAL, 2 is NTSC, and anything else lets DetectNorm decide; TargetNormDefault
    // 1 is PAL, and anything else NTSC.
    const char* norm = o.TargetNorm == 1 ? "pal" : (o.TargetNorm == 2 ? "ntsc" : "auto");
    task.ApplyTarget(kTypes[o.TargetType - 1], norm, o.TargetNormDefault == 1 ? "pal" : "ntsc");
}

// Steps 1 to 8 of an output record; the output is opened afterwards.
void PrepareOutput(TCustomFFmpeg& task, const TOutputOptions& o, const TOptionLines& ext,
                   TDefaultsList& defaults) {
    // Order: target preset, the default codecs and presets, the other ExtOptions lines, the record
    // fields, and size and filters last.
    ApplyTargetFields(task, o);
    DispatchIfSet(task, "acodec", defaults.Value("def_acodec"));
    DispatchIfSet(task, "vcodec", defaults.Value("def_vcodec"));
    DispatchIfSet(task, "scodec", defaults.Value("def_scodec"));
    DispatchIfSet(task, "apre", defaults.Value("def_apre"));
    DispatchIfSet(task, "vpre", defaults.Value("def_vpre"));
    DispatchIfSet(task, "spre", defaults.Value("def_spre"));
    // Codec, preset, size and filter lines come through the defaults list, and the new* lines wait
    // for AddExtraStreams.
    ApplyExtLines(task, ext,
                  {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf",
                   "acodec", "vcodec", "scodec", "s"});
    ApplyOutputFields(task, o);
    DispatchIfSet(task, "s", defaults.Value("def_s"));
    DispatchIfSet(task, "vf", defaults.Value("def_vf"));
    // The record can turn CustomHook on but never off.
    if (o.CustomHook)
        task.CustomHook = true;
}

// Step 10: the extra streams, each with the next codec, preset, size and
// filter lines of ExtOptions (or the record's values).
void AddExtraStreams(TCustomFFmpeg& task, const TOptionLines& ext, TDefaultsList& defaults) {
    static const std::vector<std::string> kAudio = {"acodec", "apre"};
    static const std::vector<std::string> kVideo = {"vcodec", "vpre", "s", "vf"};
    static const std::vector<std::string> kSubtitle = {"scodec", "spre"};
    for (const auto& [name, value] : ext) {
        const std::vector<std::string>* settings = name == "newaudio"      ? &kAudio
                                                   : name == "newvideo"    ? &kVideo
                                                   : name == "newsubtitle" ? &kSubtitle
                                                                           : nullptr;
        if (!settings)
            continue;
        for (const std::string& setting : *settings)
            task.Dispatch(setting, defaults.Take(setting));
        // Each new* line is dispatched after the settings it takes.
        task.Dispatch(name, value);
    }
}

// The steps of an input record before the input is opened.
void PrepareInput(TCustomFFmpeg& task, TInputOptions& options, const TPathFileName& fileName,
                  TInputOptions* storedRecord) {
    // The file name is filled in before the record is copied, so the stored copy has it too.
    if (options.FileName.empty())
        options.FileName = fileName;
    if (storedRecord)
        *storedRecord = options;
    // Codec lines are not skipped for inputs; they name the decoder to force.
    ApplyExtLines(
        task, ParseExtOptions(options.ExtOptions),
        {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"});
    DispatchIfSet(task, "f", options.FileFormat);
    if (options.StartPosition != kNoTime)
        task.Dispatch("ss", MicrosecondsText(options.StartPosition));
    if (options.ProgramID >= 0)
        task.Dispatch("programid", Decimal(options.ProgramID));
}

// The stored record of file `slot`, the list grown to hold it; null past
// the last slot.
template <typename T> T* StoredSlot(std::vector<T>& records, int slot) {
    // Files past kSlots are not stored; a gap grows the list with default records.
    if (slot < 0 || slot >= static_cast<int>(TStoredRecords::kSlots))
        return nullptr;
    if (records.size() <= static_cast<size_t>(slot))
        records.resize(static_cast<size_t>(slot) + 1);
    return &records[static_cast<size_t>(slot)];
}

} // namespace

void InitInputOptions(TInputOptions& options) {
    options = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& options) {
    options = TOutputOptions{};
}

void InitStreamInfo(TStreamInfo& info) {
    info = TStreamInfo{};
}

int64_t LocalDateTimeToUnix(double dateTime) {
    tzset();
    // `timezone` is the standard-time offset west of UTC, in seconds.
    return std::llround((dateTime - 25569.0) * 86400.0 + static_cast<double>(timezone));
}

TOptionLines ParseExtOptions(const std::string& text) {
    std::string normal = Trim(text);
    // Each "<CRLF>" marker becomes a newline, and the search resumes just past the inserted
    // character.
    for (size_t at = normal.find("<CRLF>"); at != std::string::npos;
         at = normal.find("<CRLF>", at + 1))
        normal.replace(at, 6, "\n");
    TOptionLines lines;
    for (const std::string& line : SplitLines(normal)) {
        if (line.empty())
            continue;
        // A line without '=' becomes a name with an empty value; only the name is lowercased, and
        // the value keeps its case.
        const size_t eq = line.find('=');
        std::string name = line.substr(0, eq);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        lines.emplace_back(name, eq == std::string::npos ? "" : line.substr(eq + 1));
    }
    return lines;
}

bool ApplyInputRecord(TCustomFFmpeg& task, TInputOptions* options, const TPathFileName& fileName,
                      TStoredRecords& stored, std::string& errorText) {
    // The current count is the index the file about to open will take.
    TInputOptions* storedRecord = StoredSlot(stored.Inputs, task.InputCount());
    try {
        if (options)
            PrepareInput(task, *options, fileName, storedRecord);
        else if (storedRecord)
            InitInputOptions(*storedRecord);
        if (!task.OpenInputFile(fileName)) {
            errorText = task.LastErrMsg;
            return false;
        }
        return true;
    } catch (const FFmpegException& e) {
        errorText = e.what();
        return false;
    }
}

bool ApplyOutputRecord(TCustomFFmpeg& task, TOutputOptions* options, const TPathFileName& fileName,
                       TStoredRecords& stored, std::string& errorText) {
    TOutputOptions* storedRecord = StoredSlot(stored.Outputs, task.OutputCount());
    try {
        if (!options) {
            if (storedRecord)
                InitOutputOptions(*storedRecord);
            // Without a record the output is opened with Join off.
            if (task.OpenOutputFile(fileName, false) < 0) {
                errorText = task.LastErrMsg;
                return false;
            }
            return true;
        }
        if (options->FileName.empty())
            options->FileName = fileName;
        if (storedRecord)
            *storedRecord = *options;
        const TOptionLines ext = ParseExtOptions(options->ExtOptions);
        TDefaultsList defaults = BuildDefaults(*options, ext);
        PrepareOutput(task, *options, ext, defaults);
        if (task.OpenOutputFile(fileName, options->Join) < 0) {
            errorText = task.LastErrMsg;
            // A failed open also resets the stored slot; inputs keep theirs.
            if (storedRecord)
                InitOutputOptions(*storedRecord);
            return false;
        }
        // Extra streams need the opened output, so they are added last.
        AddExtraStreams(task, ext, defaults);
        return true;
    } catch (const FFmpegException& e) {
        errorText = e.what();
        return false;
    }
}
