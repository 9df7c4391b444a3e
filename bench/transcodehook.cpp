// Cost of the custom frame hook: converts a clip with a hook that leaves
// every picture as it is (the bitmap exchange still runs both ways) and
// without one, RUNS times each, and prints the median wall times and their
// ratio. Run through bench/transcode.sh.
//
//   bench-transcode-hook CLIP OUTPUT_FOLDER RUNS [-name value]...
#include "ffloader.h"
#include "fflog.h"
#include "ffmpegtask.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

// One conversion; seconds, or a negative value after a failure.
double Convert(const std::string& clip, const std::string& output, const TOptions& options,
               bool hook) {
    TCustomFFmpeg task;
    task.Reset();
    if (!task.OpenInputFile(clip)) {
        std::fprintf(stderr, "%s\n", task.LastErrMsg.c_str());
        return -1;
    }
    task.Dispatch("y", "1");
    for (const auto& [name, value] : options)
        task.Dispatch(name, value);
    if (hook) {
        task.CustomHook = true;
        task.OnCustomHook = [](THookInfo&) {};
    }
    if (task.OpenOutputFile(output, false) < 0) {
        std::fprintf(stderr, "%s\n", task.LastErrMsg.c_str());
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    task.Transcode();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return seconds.count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 4) % 2 != 0) {
        std::fprintf(stderr,
                     "usage: bench-transcode-hook CLIP OUTPUT_FOLDER RUNS [-name value]...\n");
        return 2;
    }
    const std::string clip = argv[1];
    const std::string folder = argv[2];
    const int runs = std::max(1, std::atoi(argv[3]));
    TOptions options;
    for (int i = 4; i + 1 < argc; i += 2)
        options.emplace_back(argv[i] + (argv[i][0] == '-' ? 1 : 0), argv[i + 1]);
    if (!FFLoader().LoadLibs(EngineLibraries)) {
        std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
        return 1;
    }
    FFLogger().SetLogLevel(llError);
    std::vector<double> plain, hooked;
    try {
        for (int i = 0; i < runs; ++i) {
            plain.push_back(Convert(clip, folder + "/plain.mp4", options, false));
            hooked.push_back(Convert(clip, folder + "/hooked.mp4", options, true));
            if (plain.back() < 0 || hooked.back() < 0)
                return 1;
        }
    } catch (const FFmpegException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const double p = Median(plain);
    const double h = Median(hooked);
    std::printf("%-28s plain %6.2fs  hook %6.2fs  ratio %5.2f\n", "custom hook (no-op handler)", p,
                h, p > 0 ? h / p : 0.0);
    return 0;
}
