// plumo-convert [--format CODE] [--out DIR] [--zoom MODE] FILE...
//
// Converts each file the way the application's Start does, without a
// window: the chosen output format (the settings file's "FormatCode", or
// --format) with the user's settings for it, into the output folder (the
// settings file's "OutPutDir", or --out). One line per file says how it
// ended. Exit status 0 when every file converted, 1 otherwise (the files
// that failed are named), 2 for a usage error. Ctrl+C stops the batch; the
// file being written keeps a valid ending.
//
// The user's settings file is never changed: the options given here go
// into a private copy of it.
#include "batchrun.h"
#include "converter.h"
#include "drives.h"
#include "ffloader.h"
#include "formatcatalog.h"
#include "globalobject.h"
#include "joblist.h"
#include "mainthread.h"
#include "outputfolders.h"
#include "probe.h"
#include "utils.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) {
    gInterrupted.store(true); // the main loop stops the batch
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

int Usage() {
    fprintf(stderr,
            "usage: plumo-convert [--format CODE] [--out DIR] [--zoom full|lbox|pan|center] "
            "FILE...\n");
    return 2;
}

// A private copy of the settings file, removed at the end.
class TSettingsCopy {
public:
    explicit TSettingsCopy(const std::string& original) {
        char pattern[] = "/tmp/plumo-convert-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("Cannot create a temporary folder");
        folder_ = pattern;
        path_ = folder_ + "/settings.ini";
        std::error_code ec;
        if (std::filesystem::exists(original, ec))
            std::filesystem::copy_file(original, path_, ec);
    }
    ~TSettingsCopy() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string folder_, path_;
};

} // namespace

int main(int argc, char** argv) {
    FFLoader();
    SetMainThread();
    std::vector<std::string> files;
    std::string formatCode, outFolder, zoom;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc)
                return false;
            target = argv[++i];
            return true;
        };
        if (arg == "--format") {
            if (!value(formatCode))
                return Usage();
        } else if (arg == "--out") {
            if (!value(outFolder))
                return Usage();
        } else if (arg == "--zoom") {
            if (!value(zoom))
                return Usage();
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            files.push_back(std::filesystem::absolute(arg).lexically_normal().string());
        }
    }
    if (files.empty())
        return Usage();

    TGlobalObject global;
    const std::string data = FindDataFolder(ProgramFolder());
    InitGlobalObject(global, data);
    std::string error;
    if (!InstallShippedDefaults(global, data, error))
        fprintf(stderr, "plumo-convert: %s\n", error.c_str());

    try {
        TSettingsCopy copy(global.SettingsFile());
        global.SetSettingsFile(copy.Path());
        TIniFile settings = global.Settings();
        if (!formatCode.empty()) {
            char* end = nullptr;
            const long code = std::strtol(formatCode.c_str(), &end, 10);
            if (*end || global.Formats().ReadString(FormatSectionName(static_cast<int>(code)),
                                                    "FileExt", "") == "") {
                fprintf(stderr, "plumo-convert: no output format %s\n", formatCode.c_str());
                return 2;
            }
            settings.WriteInteger(kSettingsSection, kFormatCodeKey, static_cast<int>(code));
        }
        if (!outFolder.empty())
            settings.WriteString(kSettingsSection, kOutPutDirKey,
                                 std::filesystem::absolute(outFolder).string());
        const int code = settings.ReadInteger(kSettingsSection, kFormatCodeKey, 1);
        const std::string section = FormatSectionName(code);
        if (!zoom.empty())
            settings.WriteString(section, "paraZoom", zoom);

        TConsoleMessages messages;
        TDriveInfo drives;
        TOutputFolders folders(global, messages, drives);
        DUZudivUZU converter;
        if (!converter.LoadLibraries(ProgramFolder() + "LibAV")) {
            fprintf(stderr, "plumo-convert: %s\n", converter.LastErrMsg().c_str());
            return 1;
        }

        // The list, as Add makes it: files that cannot be opened are named.
        std::vector<std::string> failed;
        TJobList jobs;
        const TJobList::TAddResult added = jobs.AddFiles(
            files, global.Formats().ReadString(section, "FileExt", "mp4"),
            settings.ReadString(section, "paraZoom", "lbox"), folders, ProbeMediaDuration);
        for (const std::string& path : added.Unreadable) {
            printf("failed    %s: cannot be opened\n", path.c_str());
            failed.push_back(path);
        }

        converter.SetTriggerEventInMainThread(false);
        converter.SetPreview(false);
        std::mutex mutex;
        std::condition_variable ended;
        bool batchEnded = false;
        std::vector<int> taskRows;
        converter.SetOnTerminate([&](TCustomConverter*, const TTerminateInfo& info) {
            std::lock_guard<std::mutex> lock(mutex);
            if (info.TaskIndex < 0) {
                batchEnded = true;
                ended.notify_all();
                return;
            }
            const std::string& source = jobs.Row(taskRows.at(info.TaskIndex)).Caption;
            if (info.Finished && !info.Exception) {
                printf("converted %s\n", source.c_str());
            } else {
                printf("failed    %s: %s\n", source.c_str(),
                       info.Exception ? info.ExceptionMsg.c_str() : "stopped");
                failed.push_back(source);
            }
            fflush(stdout);
        });

        TBatchBuilder builder(settings, global.Formats(), messages, folders);
        TBatchBuilder::TResult built;
        {
            std::lock_guard<std::mutex> lock(mutex);
            built = builder.Build(jobs, converter);
            taskRows = built.TaskRows;
        }
        converter.SetPreview(false); // no window to show the frames in
        for (int row : built.Skipped) {
            printf("failed    %s: cannot be opened\n", jobs.Row(row).Caption.c_str());
            failed.push_back(jobs.Row(row).Caption);
        }
        if (!taskRows.empty()) {
            std::signal(SIGINT, OnInterrupt);
            std::signal(SIGTERM, OnInterrupt);
            converter.StartTask(1);
            std::unique_lock<std::mutex> lock(mutex);
            while (!batchEnded) {
                ended.wait_for(lock, std::chrono::milliseconds(50));
                // Calls the component hands to the main thread run here.
                lock.unlock();
                ProcessMessages();
                lock.lock();
                if (gInterrupted.exchange(false)) {
                    lock.unlock();
                    converter.StopTasks(true);
                    lock.lock();
                }
            }
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
        }
        converter.SetOnTerminate(nullptr);
        if (!failed.empty()) {
            fprintf(stderr, "plumo-convert: %zu of %zu files failed:\n", failed.size(),
                    files.size());
            for (const std::string& path : failed)
                fprintf(stderr, "  %s\n", path.c_str());
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        fprintf(stderr, "plumo-convert: %s\n", e.what());
        return 1;
    }
}
