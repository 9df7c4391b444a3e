// plumo-transcode [-name value | -flag | -i FILE | OUTPUT]...: converts
// media files with the conversion component, taking options in the manner
// of a command-line transcoder. Options apply to the file that follows them.
// The conversion runs as one task in a worker thread of the component, as
// in the application. The status line goes to standard error, rewritten in
// place; Ctrl+C (or SIGTERM, SIGHUP) stops the conversion and leaves
// complete, shorter outputs; a second one ends the tool at once.
// Exit status 0 when the conversion ran to its end, 1 (with the reason on
// standard error) when it failed or was stopped, 2 for a wrong command line.
#include "converter.h"
#include "ffloader.h"
#include "fflog.h"
#include "mainthread.h"
#include "toolsupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: plumo-transcode [-option [value]]... -i INPUT... OUTPUT...\n"
    "Converts the inputs into the outputs; options apply to the file that follows them\n"
    "(for example: plumo-transcode -i in.mkv -vcodec libx264 -acodec aac -t 10 out.mp4).\n"
    "An existing output is replaced only with -y, and never when it is one of the inputs.";

// Options that take no value.
bool IsFlag(const std::string& name) {
    static const std::set<std::string> flags = {
        "y",           "copyts",      "xerror",    "dump",   "hex",      "re",
        "loop_input",  "shortest",    "intra",     "vn",     "an",       "sn",
        "sameq",       "deinterlace", "psnr",      "vstats", "newvideo", "newaudio",
        "newsubtitle", "qphist",      "force_fps", "isync"};
    return flags.count(name) != 0;
}

using TOptionList = std::vector<std::pair<std::string, std::string>>;

// Checks the shape of the command line before anything is opened: every
// option that takes a value has one. The message of the first fault, or "".
std::string CommandLineFault(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-')
            continue;
        const std::string name = arg.substr(1);
        if (IsFlag(name))
            continue;
        if (i + 1 >= argc)
            return name == "i" ? "-i needs a file name" : "Option -" + name + " needs a value";
        ++i;
    }
    return {};
}

// Builds the one task from the arguments, in order: options given before
// a file apply to it. Throws FFmpegException with the message to show.
void BuildTask(TCustomConverter& converter, int argc, char** argv) {
    TOptionList pending; // options waiting for the task (before the first input)
    const auto apply = [&converter](const std::string& name, const std::string& value) {
        if (name == "v")
            converter.Verbosity.store(std::atoi(value.c_str())); // kept when the task starts
        converter.Task(0)->Dispatch(name, value);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool haveTask = converter.TasksCount() > 0;
        if (arg.size() > 1 && arg[0] == '-') {
            const std::string name = arg.substr(1);
            if (name == "i") {
                if (i + 1 >= argc)
                    throw FFmpegException("-i needs a file name");
                const std::string input = argv[++i];
                if (!haveTask) {
                    const auto setup = [&pending, &converter](TFFmpeg& task) {
                        for (const auto& [n, v] : pending) {
                            if (n == "v")
                                converter.Verbosity.store(std::atoi(v.c_str()));
                            task.Dispatch(n, v);
                        }
                    };
                    if (converter.AddTask(input, nullptr, setup) < 0)
                        throw FFmpegException(converter.LastErrMsg());
                    pending.clear();
                } else if (!converter.AddInput(0, input)) {
                    throw FFmpegException(converter.LastErrMsg());
                }
                continue;
            }
            std::string value = "1";
            if (!IsFlag(name)) {
                if (i + 1 >= argc)
                    throw FFmpegException("Option -" + name + " needs a value");
                value = argv[++i];
            }
            if (haveTask)
                apply(name, value);
            else
                pending.emplace_back(name, value);
        } else {
            if (!haveTask)
                throw FFmpegException("An output file needs an input before it (-i FILE)");
            if (!converter.SetOutputFile(0, arg))
                throw FFmpegException(converter.LastErrMsg());
        }
    }
    if (converter.TasksCount() == 0 || converter.Task(0)->OutputCount() == 0)
        throw FFmpegException("At least one input (-i FILE) and one output file are needed");
}

// The exit status of a command line that cannot run (or of --help), else -1.
int CheckCommandLine(int argc, char** argv) {
    if (argc >= 2 && AnswerStandardOption(argv[1], "plumo-transcode", kUsage))
        return 0;
    if (argc < 2) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    if (const std::string fault = CommandLineFault(argc, argv); !fault.empty()) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return 2;
    }
    return -1;
}

// Standard error, which the status line and the log share; both are
// written in the main thread or under `mutex`.
struct TConsole {
    std::mutex mutex;
    bool statusShown = false; // a status line stands without its line break
    std::string lastLine;     // the last log line shown
};

// Sends the log and the task's status line to standard error. The
// handlers run in the component's threads.
void ShowLogAndStatus(TCustomConverter& converter, TConsole& console) {
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetLogLevel(llInfo);
    FFLogger().SetOnLog(
        [&console](TFFBaseComponent* sender, uint32_t, TLogLevel level, const std::string& msg) {
            std::lock_guard lock(console.mutex);
            // A task records the error that ended it once more at level
            // llQuiet, right after the line that reported it.
            if (level == llQuiet && dynamic_cast<TFFmpeg*>(sender) && msg == console.lastLine)
                return;
            if (console.statusShown) {
                std::fputc('\n', stderr);
                console.statusShown = false;
            }
            std::fprintf(stderr, "%s\n", msg.c_str());
            console.lastLine = msg;
        });
    converter.SetOnProgress([&converter, &console](TCustomConverter*, PProgressInfo info) {
        const std::string line = converter.Task(info->TaskIndex)->StatusLine();
        std::lock_guard lock(console.mutex);
        std::fprintf(stderr, "%s\r", line.c_str());
        console.statusShown = info->FileIndex >= 0;
        if (!console.statusShown)
            std::fputc('\n', stderr);
    });
}

// What the component reports, for the main thread.
struct TRunState {
    std::mutex mutex; // guards the fields below
    bool taskEnded = false;
    bool batchEnded = false;
    TTerminateInfo end;
};

// Notes the end of the task and of the batch in `run`.
void WatchTask(TCustomConverter& converter, TRunState& run) {
    converter.SetOnTerminate([&run](TCustomConverter*, const TTerminateInfo& info) {
        std::lock_guard lock(run.mutex);
        if (info.TaskIndex < 0) {
            run.batchEnded = true;
        } else {
            run.taskEnded = true;
            run.end = info;
        }
    });
}

// Runs the task to its end; a stop signal stops it.
void RunTask(TCustomConverter& converter, TRunState& run) {
    converter.StartTask(1);
    bool stopping = false;
    for (;;) {
        ProcessMessages();
        {
            std::lock_guard lock(run.mutex);
            if (run.batchEnded)
                break;
        }
        if (StopSignal() != 0 && !stopping) {
            stopping = true;
            converter.StopTasks(false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The exit status of a task that ran, with the reason when it did not
// end well.
int EndStatus(TConsole& console, TRunState& run) {
    std::lock_guard output(console.mutex);
    std::lock_guard lock(run.mutex);
    if (console.statusShown)
        std::fputc('\n', stderr);
    if (!run.taskEnded) {
        std::fprintf(stderr, "The conversion did not run\n");
        return 1;
    }
    if (run.end.Exception) {
        if (run.end.ExceptionMsg != console.lastLine) // not shown by the log yet
            std::fprintf(stderr, "%s\n", run.end.ExceptionMsg.c_str());
        return 1;
    }
    if (!run.end.Finished) {
        std::fprintf(stderr, "Stopped on request; the outputs end where it stopped.\n");
        return 1;
    }
    return 0;
}

// Builds the task from the command line and runs it; the exit status.
int Transcode(TCustomConverter& converter, int argc, char** argv, TConsole& console,
              TRunState& run) {
    try {
        BuildTask(converter, argc, argv);
    } catch (const std::exception& e) {
        std::lock_guard lock(console.mutex);
        if (e.what() != console.lastLine) // the log has shown it already
            std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (StopSignal() != 0) {
        converter.ClearTasks(); // the outputs it created go again
        std::fprintf(stderr, "Stopped before the conversion began.\n");
        return 1;
    }
    RunTask(converter, run);
    const int status = EndStatus(console, run);
    converter.ClearTasks();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (const int status = CheckCommandLine(argc, argv); status >= 0)
        return status;
    // Before any output file exists: a stop asked for while the task is
    // built still removes what it created.
    InstallStopSignals();
    TCustomConverter converter;
    if (!converter.LoadLibraries(FFLoader().LibraryPath())) {
        std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
        return 1;
    }
    TConsole console;
    ShowLogAndStatus(converter, console);
    TRunState run;
    WatchTask(converter, run);
    const int status = Transcode(converter, argc, argv, console, run);
    FFLogger().SetOnLog(nullptr);
    return status;
}
