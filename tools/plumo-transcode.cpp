// plumo-transcode [-name value | -flag | -i FILE | OUTPUT]...: converts
// media files with the conversion engine, taking options in the manner of a
// command-line transcoder. Options apply to the file that follows them.
// The status line goes to standard error, rewritten in place; Ctrl+C stops
// the conversion and leaves complete, shorter outputs. Exit status 0 when
// the conversion ran to its end, 1 (with the reason on standard error) when
// it failed or was stopped.
#include "ffloader.h"
#include "fflog.h"
#include "ffmpegtask.h"

#include <csignal>
#include <cstdio>
#include <set>
#include <string>

namespace {

TCustomFFmpeg* gTask = nullptr;

void OnInterrupt(int) {
    if (gTask)
        gTask->RequestStop(); // an atomic store: safe in a signal handler
}

// Options that take no value.
bool IsFlag(const std::string& name) {
    static const std::set<std::string> flags = {
        "y",           "copyts",      "xerror",    "dump",   "hex",      "re",
        "loop_input",  "shortest",    "intra",     "vn",     "an",       "sn",
        "sameq",       "deinterlace", "psnr",      "vstats", "newvideo", "newaudio",
        "newsubtitle", "qphist",      "force_fps", "isync"};
    return flags.count(name) != 0;
}

// Feeds the arguments to the task in order; false with a message on error.
bool ApplyArguments(TCustomFFmpeg& task, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(1);
            if (name == "i") {
                if (i + 1 >= argc)
                    throw FFmpegException("-i needs a file name");
                if (!task.OpenInputFile(argv[++i]))
                    throw FFmpegException(task.LastErrMsg);
            } else if (IsFlag(name)) {
                task.Dispatch(name, "1");
            } else {
                if (i + 1 >= argc)
                    throw FFmpegException("Option -" + name + " needs a value");
                task.Dispatch(name, argv[++i]);
            }
        } else if (task.OpenOutputFile(arg, false) < 0) {
            throw FFmpegException(task.LastErrMsg);
        }
    }
    if (task.InputCount() == 0 || task.OutputCount() == 0)
        throw FFmpegException("At least one input (-i FILE) and one output file are needed");
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: plumo-transcode [-option [value]]... -i INPUT... OUTPUT...\n");
        return 2;
    }
    if (!FFLoader().LoadLibs(EngineLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
        return 1;
    }
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetLogLevel(llInfo);
    bool statusShown = false;
    FFLogger().SetOnLog(
        [&statusShown](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& msg) {
            if (statusShown) {
                std::fputc('\n', stderr);
                statusShown = false;
            }
            std::fprintf(stderr, "%s\n", msg.c_str());
        });
    TCustomFFmpeg task;
    int status = 0;
    try {
        task.Reset();
        ApplyArguments(task, argc, argv);
        task.OnProgress = [&statusShown](const TProgressInfo& info, const std::string& line) {
            std::fprintf(stderr, "%s\r", line.c_str());
            statusShown = info.FileIndex >= 0;
            if (!statusShown)
                std::fputc('\n', stderr);
        };
        gTask = &task;
        std::signal(SIGINT, OnInterrupt);
        task.Transcode();
        if (!task.Finished) {
            std::fprintf(stderr, "Stopped on request; the outputs end where it stopped.\n");
            status = 1;
        }
    } catch (const std::exception& e) {
        if (statusShown)
            std::fputc('\n', stderr);
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::signal(SIGINT, SIG_DFL);
    gTask = nullptr;
    task.CloseFiles();
    return status;
}
