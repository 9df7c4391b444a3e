// plumo-convert [--format CODE] [--out DIR] [--zoom MODE] [--] FILE|FOLDER...
// plumo-convert --list-formats
//
// Converts each file the way the application's Start does, without a
// window: the chosen output format (the settings file's "FormatCode", or
// --format) with the user's settings for it, into the output folder (the
// settings file's "OutPutDir", or --out). A folder stands for the media
// files inside it. One line per file says how it ended; while a file
// converts, a status line on stderr shows its share done, the speed and the
// time left, for the file and the whole batch (on a terminal it is redrawn
// in place; otherwise a line every few seconds). Exit status 0 when
// every file converted, 1 otherwise (the files that failed are named), 2
// for a usage error. Ctrl+C (or SIGTERM, SIGHUP) stops the batch; the file
// being written keeps a valid ending and nothing else is left behind.
//
// The user's settings file is never changed: the options given here go
// into a private copy of it, which the shipped defaults complete.
//
// --list-formats prints every output format: its code, file extension,
// the video and audio encoders a conversion uses with the user's settings,
// and its name.
#include "batchestimate.h"
#include "batchrun.h"
#include "codeclookup.h"
#include "converter.h"
#include "drives.h"
#include "ffloader.h"
#include "formatcatalog.h"
#include "globalobject.h"
#include "inifile.h"
#include "joblist.h"
#include "mainthread.h"
#include "outputfolders.h"
#include "probe.h"
#include "toolsupport.h"
#include "utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: plumo-convert [--format CODE] [--out DIR] [--zoom full|lbox|pan|center] [--] "
    "FILE|FOLDER...\n"
    "       plumo-convert --list-formats\n"
    "Converts the files (a folder: the media files in it) into the chosen output format\n"
    "with the settings of the application. --list-formats lists the format codes with\n"
    "their file extensions, encoders and names.";

int UsageError(const std::string& problem) {
    if (!problem.empty())
        fprintf(stderr, "plumo-convert: %s\n", problem.c_str());
    fprintf(stderr, "%s\n", kUsage);
    return 2;
}

// Questions get their default answer; every message is shown on stderr.
class TConsoleMessages : public TMessageBox {
public:
    TMsgResult Show(std::string_view text, std::string_view caption, TMsgButtons buttons,
                    TMsgIcon) override {
        const bool question = buttons == TMsgButtons::mbYesNo;
        fprintf(stderr, "%.*s: %.*s%s\n", static_cast<int>(caption.size()), caption.data(),
                static_cast<int>(text.size()), text.data(), question ? " (answered yes)" : "");
        return question ? TMsgResult::mrYes : TMsgResult::mrOk;
    }
};

struct TArguments {
    std::vector<std::string> Paths;
    std::string FormatCode, OutFolder, Zoom;
    bool ListFormats = false;
};

// Reads the command line; the exit status of a usage error (or of --help),
// else -1.
int ReadArguments(int argc, char** argv, TArguments& args) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        if (!options || arg == "-" || arg.empty() || arg[0] != '-') {
            args.Paths.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (AnswerStandardOption(arg, "plumo-convert", kUsage)) {
            return 0;
        } else if (arg == "--list-formats") {
            args.ListFormats = true;
        } else if (arg == "--format" || arg == "--out" || arg == "--zoom") {
            std::string& target = arg == "--format" ? args.FormatCode
                                  : arg == "--out"  ? args.OutFolder
                                                    : args.Zoom;
            if (!value(target))
                return UsageError(arg + " needs a value");
        } else {
            return UsageError("unknown option " + arg);
        }
    }
    if (!args.Zoom.empty() && ZoomModeOf(args.Zoom) == TZoomMode::Unknown)
        return UsageError("--zoom takes full, lbox, pan or center, not \"" + args.Zoom + "\"");
    if (args.ListFormats && !args.Paths.empty())
        return UsageError("--list-formats takes no files");
    if (args.Paths.empty() && !args.ListFormats)
        return UsageError("");
    return -1;
}

// A private copy of the settings file, removed at the end. Only a readable
// regular file of a sensible size is copied; the shipped defaults fill in
// every section the copy lacks.
class TSettingsCopy {
public:
    TSettingsCopy(const std::string& original, const std::string& dataFolder) {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary && *temporary ? temporary : "/tmp") + "/plumo-convert-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("Cannot create a temporary folder in " +
                                     pattern.substr(0, pattern.rfind('/')) + ": " +
                                     std::strerror(errno));
        folder_ = pattern;
        path_ = folder_ + "/settings.ini";
        CopyReadable(original);
        TGlobalObject copy;
        copy.SetSettingsFile(path_);
        std::string error;
        if (!InstallShippedDefaults(copy, dataFolder, error))
            throw std::runtime_error(error);
    }
    ~TSettingsCopy() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    TSettingsCopy(const TSettingsCopy&) = delete;
    TSettingsCopy& operator=(const TSettingsCopy&) = delete;
    const std::string& Path() const { return path_; }

private:
    void CopyReadable(const std::string& original) {
        struct stat st {};
        if (stat(original.c_str(), &st) != 0)
            return; // no settings yet: the defaults are all there is
        const char* problem = !S_ISREG(st.st_mode) ? "it is not a regular file"
                              : st.st_size > static_cast<off_t>(kMaxIniFileSize)
                                  ? "it is too large to be a settings file"
                                  : nullptr;
        std::error_code ec;
        if (!problem && !std::filesystem::copy_file(original, path_, ec))
            problem = "it cannot be read";
        if (problem)
            fprintf(stderr,
                    "plumo-convert: the settings file %s is not used (%s); the shipped "
                    "defaults are\n",
                    original.c_str(), problem);
    }

    std::string folder_, path_;
};

// The paths of the command line as files to add: a folder gives its media
// files. Paths that cannot be converted are reported in `failed`.
std::vector<std::string> FilesToAdd(const std::vector<std::string>& paths,
                                    std::vector<std::string>& failed) {
    std::vector<std::string> files;
    for (const std::string& arg : paths) {
        const std::string path = std::filesystem::absolute(arg).lexically_normal().string();
        struct stat st {};
        const char* problem = nullptr;
        if (stat(path.c_str(), &st) != 0) {
            problem = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> inside = MediaFilesInFolder(path);
            if (inside.empty())
                problem = "a folder without media files";
            files.insert(files.end(), inside.begin(), inside.end());
        } else if (!S_ISREG(st.st_mode)) {
            problem = "not a regular file (pipes and devices are not converted)";
        } else {
            files.push_back(path);
        }
        if (problem) {
            printf("failed    %s: %s\n", path.c_str(), problem);
            failed.push_back(path);
        }
    }
    return files;
}

// Stores the command line's choices in the private settings. The exit
// status of a bad choice, else -1.
int ApplyChoices(const TArguments& args, TGlobalObject& global) {
    TIniFile settings = global.Settings();
    if (!args.FormatCode.empty()) {
        char* end = nullptr;
        const long code = std::strtol(args.FormatCode.c_str(), &end, 10);
        if (*end || end == args.FormatCode.c_str() ||
            global.Formats()
                .ReadString(FormatSectionName(static_cast<int>(code)), "FileExt", "")
                .empty())
            return UsageError("no output format " + args.FormatCode);
        settings.WriteInteger(kSettingsSection, kFormatCodeKey, static_cast<int>(code));
    }
    if (!args.OutFolder.empty())
        settings.WriteString(kSettingsSection, kOutPutDirKey,
                             std::filesystem::absolute(args.OutFolder).string());
    if (!args.Zoom.empty()) {
        const int code = settings.ReadInteger(kSettingsSection, kFormatCodeKey, 1);
        settings.WriteString(FormatSectionName(code), "paraZoom", args.Zoom);
    }
    return -1;
}

// The batch and what it reports, shared with the component's threads.
struct TBatch {
    std::mutex mutex; // guards the fields below
    std::condition_variable ended;
    bool batchEnded = false;
    std::vector<int> taskRows;
    std::vector<std::string> failed;
    TBatchProgress progress;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastLine{};
    bool statusShown = false; // a status line stands on the terminal
};

int64_t WallUs(const TBatch& batch) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 batch.started)
        .count();
}

// The status line: redrawn in place on a terminal, else a line every few
// seconds so that a log stays short. Called with the batch's mutex held.
void ShowStatus(TBatch& batch, int task, const std::string& source) {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    const auto now = std::chrono::steady_clock::now();
    if (!terminal && now - batch.lastLine < std::chrono::seconds(5))
        return;
    batch.lastLine = now;
    const std::string name = std::filesystem::path(source).filename().string();
    const std::string line =
        StatusLine(batch.progress.Figures(), task, batch.progress.TaskCount(), name);
    if (terminal) {
        fprintf(stderr, "\r%s\033[K", line.c_str());
        batch.statusShown = true;
    } else {
        fprintf(stderr, "%s\n", line.c_str());
    }
    fflush(stderr);
}

// Clears the status line before a line of its own. With the mutex held.
void ClearStatus(TBatch& batch) {
    if (!batch.statusShown)
        return;
    fprintf(stderr, "\r\033[K");
    fflush(stderr);
    batch.statusShown = false;
}

// Runs the tasks built into `converter`; a stop signal stops the batch.
void RunBatch(TCustomConverter& converter, TBatch& batch) {
    converter.StartTask(1);
    std::unique_lock<std::mutex> lock(batch.mutex);
    bool stopping = false;
    while (!batch.batchEnded) {
        batch.ended.wait_for(lock, std::chrono::milliseconds(50));
        // Calls the component hands to the main thread run here.
        lock.unlock();
        ProcessMessages();
        if (StopSignal() != 0 && !stopping) {
            stopping = true;
            converter.StopTasks(true);
        }
        lock.lock();
    }
}

// Loads the component's libraries; false, with the reason on stderr, when
// they cannot be loaded.
bool LoadLibraries(TCustomConverter& converter) {
    if (converter.LoadLibraries(ProgramFolder() + "LibAV"))
        return true;
    fprintf(stderr, "plumo-convert: %s\n", converter.LastErrMsg().c_str());
    return false;
}

// The encoder a format's stored name stands for, as a conversion uses it;
// "-" for none.
std::string EncoderColumn(const std::string& stored) {
    const std::string name(TrimBlanks(stored));
    return name.empty() ? "-" : EncoderInUse(name);
}

// One line per format: code, extension, video and audio encoder, name.
int ListFormats(TGlobalObject& global) {
    TCustomConverter converter;
    if (!LoadLibraries(converter))
        return 1;
    std::vector<std::pair<int, std::string>> formats;
    for (const TCatalogCategory& category : FormatCatalogue())
        for (const TCatalogEntry& entry : category.Entries)
            formats.emplace_back(entry.FormatCode, std::string(entry.Name));
    const TIniFile settings = global.Settings();
    const TIniFile profile = global.Formats();
    printf("%-5s %-5s %-12s %-12s %s\n", "CODE", "EXT", "VIDEO", "AUDIO", "NAME");
    for (const auto& [code, name] : formats) {
        const std::string section = FormatSectionName(code);
        const std::string video =
            EncoderColumn(settings.ReadString(section, "paraVideoEncoder", ""));
        const std::string audio =
            EncoderColumn(settings.ReadString(section, "paraAudioEncoder", ""));
        printf("%-5d %-5s %-12s %-12s %s\n", code,
               profile.ReadString(section, "FileExt", "mp4").c_str(), video.c_str(), audio.c_str(),
               name.c_str());
    }
    return 0;
}

// Fills the list, as Add does, with the files the command line names for
// the format of `section`; the paths that cannot be converted are named and
// go into `failed`.
void AddFiles(const std::vector<std::string>& paths, TGlobalObject& global,
              const std::string& section, TOutputFolders& folders, TJobList& jobs,
              std::vector<std::string>& failed) {
    const std::vector<std::string> files = FilesToAdd(paths, failed);
    const TJobList::TAddResult added = jobs.AddFiles(
        files, global.Formats().ReadString(section, "FileExt", "mp4"),
        global.Settings().ReadString(section, "paraZoom", "lbox"), folders, ProbeMediaDuration);
    for (const std::string& path : added.Unreadable) {
        printf("failed    %s: cannot be opened as a media file\n", path.c_str());
        failed.push_back(path);
    }
}

// Reports the end of each task on stdout and the progress on the status
// line. The handlers run in the component's threads.
void WatchBatch(TCustomConverter& converter, TBatch& batch, const TJobList& jobs) {
    converter.SetTriggerEventInMainThread(false);
    converter.SetOnTerminate([&batch, &jobs](TCustomConverter*, const TTerminateInfo& info) {
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (info.TaskIndex < 0) {
            batch.batchEnded = true;
            batch.ended.notify_all();
            return;
        }
        const std::string& source = jobs.Row(batch.taskRows.at(info.TaskIndex)).Caption;
        batch.progress.TaskEnded(info.TaskIndex);
        ClearStatus(batch);
        if (info.Finished && !info.Exception) {
            printf("converted %s\n", source.c_str());
        } else {
            printf("failed    %s: %s\n", source.c_str(),
                   info.Exception ? info.ExceptionMsg.c_str() : "stopped");
            batch.failed.push_back(source);
        }
        fflush(stdout);
    });
    converter.SetOnProgress([&batch, &jobs](TCustomConverter*, PProgressInfo info) {
        std::lock_guard<std::mutex> lock(batch.mutex);
        if (info->TaskIndex < 0 || info->TaskIndex >= static_cast<int>(batch.taskRows.size()))
            return;
        batch.progress.Report(info->TaskIndex, info->CurrentDuration, info->TotalDuration,
                              WallUs(batch));
        ShowStatus(batch, info->TaskIndex, jobs.Row(batch.taskRows[info->TaskIndex]).Caption);
    });
}

// Builds one task per row as Start does, without previews, and names the
// rows that got none.
TBatchBuilder::TResult BuildTasks(TBatchBuilder& builder, TJobList& jobs,
                                  TCustomConverter& converter, TBatch& batch) {
    builder.SetCancelCheck([] { return StopSignal() != 0; });
    TBatchBuilder::TResult built;
    {
        std::lock_guard<std::mutex> lock(batch.mutex);
        built = builder.Build(jobs, converter);
        batch.taskRows = built.TaskRows;
        std::vector<int64_t> lengths;
        for (int row : batch.taskRows)
            lengths.push_back(TaskSourceLength(jobs.Row(row)));
        batch.progress.Start(lengths, WallUs(batch));
    }
    converter.SetPreview(false); // no window to show the frames in
    for (int row : built.Skipped) {
        printf("failed    %s: cannot be opened\n", jobs.Row(row).Caption.c_str());
        batch.failed.push_back(jobs.Row(row).Caption);
    }
    for (const auto& [row, reason] : built.Failed) {
        printf("failed    %s: %s\n", jobs.Row(row).Caption.c_str(), reason.c_str());
        batch.failed.push_back(jobs.Row(row).Caption);
    }
    fflush(stdout);
    return built;
}

// The exit status, with the summary of what failed out of `total` files.
int EndStatus(bool stopped, const std::vector<std::string>& failed, size_t total) {
    if (stopped) {
        fprintf(stderr, "plumo-convert: stopped on request\n");
        return 1;
    }
    if (!failed.empty()) {
        fprintf(stderr, "plumo-convert: %zu of %zu files failed:\n", failed.size(), total);
        for (const std::string& path : failed)
            fprintf(stderr, "  %s\n", path.c_str());
        return 1;
    }
    return 0;
}

int Convert(const TArguments& args) {
    TGlobalObject global;
    const std::string data = FindDataFolder(ProgramFolder());
    InitGlobalObject(global, data);
    TSettingsCopy copy(global.SettingsFile(), data);
    global.SetSettingsFile(copy.Path());
    if (args.ListFormats)
        return ListFormats(global);
    if (const int status = ApplyChoices(args, global); status >= 0)
        return status;
    const TIniFile settings = global.Settings();
    const std::string section =
        FormatSectionName(settings.ReadInteger(kSettingsSection, kFormatCodeKey, 1));

    TConsoleMessages messages;
    TDriveInfo drives;
    TOutputFolders folders(global, messages, drives);
    TCustomConverter converter;
    if (!LoadLibraries(converter))
        return 1;
    TBatch batch;
    TJobList jobs;
    AddFiles(args.Paths, global, section, folders, jobs, batch.failed);
    const size_t total = batch.failed.size() + static_cast<size_t>(jobs.Count());
    if (jobs.Count() == 0) {
        fprintf(stderr, "plumo-convert: no file to convert\n");
        return 1;
    }

    WatchBatch(converter, batch, jobs);
    TBatchBuilder builder(settings, global.Formats(), messages, folders);
    const TBatchBuilder::TResult built = BuildTasks(builder, jobs, converter, batch);
    if (!built.Cancelled && !batch.taskRows.empty() && StopSignal() == 0)
        RunBatch(converter, batch);
    converter.SetOnTerminate(nullptr);
    converter.SetOnProgress(nullptr);
    ClearStatus(batch);
    converter.ClearTasks();
    return EndStatus(built.Cancelled || StopSignal() != 0, batch.failed, total);
}

} // namespace

int main(int argc, char** argv) {
    TArguments args;
    if (const int status = ReadArguments(argc, argv, args); status >= 0)
        return status;
    // Before the first file (the private settings) is made: a stop asked
    // for at any point still ends the tool through its clean-up.
    InstallStopSignals();
    FFLoader();
    SetMainThread();
    try {
        return Convert(args);
    } catch (const std::exception& e) {
        fprintf(stderr, "plumo-convert: %s\n", e.what());
        return 1;
    }
}
