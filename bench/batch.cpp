// bench-batch PARALLEL FOLDER INPUT...: converts every INPUT into FOLDER
// (libx264 + AAC in MP4) as one batch of the conversion component, with at
// most PARALLEL tasks at a time, and prints the batch's wall time in
// seconds. Exit status 1 when a task failed or did not finish.
#include "converter.h"
#include "ffloader.h"
#include "mainthread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench-batch PARALLEL FOLDER INPUT...\n");
        return 2;
    }
    const int parallel = std::atoi(argv[1]);
    const std::string folder = std::string(argv[2]) + "/";
    TCustomConverter converter;
    if (!converter.LoadLibraries(FFLoader().LibraryPath())) {
        std::fprintf(stderr, "%s\n", converter.LastErrMsg().c_str());
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int task = converter.AddTask(argv[i]);
        TOutputOptions options;
        options.VideoCodec = "libx264";
        options.AudioCodec = "aac";
        options.ExtOptions = "y=1";
        const std::string output = folder + "out" + std::to_string(i - 3) + ".mp4";
        if (task < 0 || !converter.SetOutputFile(task, output, &options)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], converter.LastErrMsg().c_str());
            return 1;
        }
    }
    std::atomic<bool> ended{false};
    std::atomic<int> failed{0};
    converter.SetOnTerminate([&](TCustomConverter*, const TTerminateInfo& info) {
        if (info.TaskIndex < 0)
            ended.store(true);
        else if (!info.Finished || info.Exception)
            ++failed;
    });
    const auto start = std::chrono::steady_clock::now();
    converter.StartTask(parallel);
    while (!ended.load()) {
        ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf("%.3f\n", wall.count());
    return failed.load() == 0 ? 0 : 1;
}
