// Cost of the custom frame hook: converts a clip without a hook, with a
// handler that does nothing and with one that takes a writable pointer to
// the whole bitmap but changes nothing (as a handler drawing through a
// QImage does: every row is then kept and compared), RUNS times each, and
// prints the median wall and processor times of each hook against the
// plain conversion. Run through bench/transcode.sh.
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

#include <sys/resource.h>

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

struct TTimes {
    double Wall = -1; // seconds; negative after a failure
    double Cpu = 0;   // user + system seconds of the whole process
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

enum class THook { None, Nothing, TakesBitmap };

// One conversion.
TTimes Convert(const std::string& clip, const std::string& output, const TOptions& options,
               THook hook) {
    TCustomFFmpeg task;
    task.Reset();
    if (!task.OpenInputFile(clip)) {
        std::fprintf(stderr, "%s\n", task.LastErrMsg.c_str());
        return {};
    }
    task.Dispatch("y", "1");
    for (const auto& [name, value] : options)
        task.Dispatch(name, value);
    if (hook != THook::None) {
        task.CustomHook = true;
        if (hook == THook::Nothing)
            task.OnCustomHook = [](THookInfo&) {};
        else
            task.OnCustomHook = [](THookInfo& info) {
                volatile uint8_t* bits = info.Bitmap->Bits();
                (void)bits;
            };
    }
    if (task.OpenOutputFile(output, false) < 0) {
        std::fprintf(stderr, "%s\n", task.LastErrMsg.c_str());
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds();
    task.Transcode();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return {seconds.count(), CpuSeconds() - cpu};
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
    const THook kinds[] = {THook::None, THook::Nothing, THook::TakesBitmap};
    std::vector<double> wall[3], cpu[3];
    try {
        for (int i = 0; i < runs; ++i)
            for (int k = 0; k < 3; ++k) {
                const TTimes t =
                    Convert(clip, folder + "/hook" + std::to_string(k) + ".mp4", options, kinds[k]);
                if (t.Wall < 0)
                    return 1;
                wall[k].push_back(t.Wall);
                cpu[k].push_back(t.Cpu);
            }
    } catch (const FFmpegException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const char* names[] = {"", "custom hook (no-op handler)", "custom hook (takes the bitmap)"};
    const double p = Median(wall[0]);
    const double pc = Median(cpu[0]);
    for (int k = 1; k < 3; ++k) {
        const double h = Median(wall[k]);
        std::printf("%-30s plain %6.2fs  hook %6.2fs  ratio %5.2f\n", names[k], p, h,
                    p > 0 ? h / p : 0.0);
        // Processor time is steadier than wall time on a busy machine.
        const double hc = Median(cpu[k]);
        std::printf("%-30s plain %6.2fs  hook %6.2fs  ratio %5.2f\n", "  processor time", pc, hc,
                    pc > 0 ? hc / pc : 0.0);
    }
    return 0;
}
