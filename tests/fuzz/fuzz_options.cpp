// The option dispatcher and the preset parser on arbitrary option lists.
//
// Input: one mode byte, then "name=value" lines (a line without "=" has an
// empty value). Mode bit 0: after the options, open a real input with them.
// Mode bit 1: the whole text after the mode byte is also applied as a preset
// file. Dispatch may refuse a value only with FFmpegException; anything else
// escaping it is a fault.
#include "ffmpegtask.h"
#include "fuzzenv.h"

#include <string>
#include <string_view>

namespace {

// Options left out: plug-ins are shared objects loaded by name, and a preset
// given by path reads any file.
bool Skipped(const std::string& name, const std::string& value) {
    if (name == "vhook")
        return true;
    const bool preset = name == "apre" || name == "vpre" || name == "spre" || name == "fpre";
    return preset && value.find('/') != std::string::npos;
}

void DispatchGuarded(TCustomFFmpeg& task, const std::string& name, const std::string& value) {
    try {
        task.Dispatch(name, value);
    } catch (const FFmpegException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::Init();
    fuzzenv::SampleMedia();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    static TCustomFFmpeg task;
    task.Reset();
    int lines = 0;
    for (size_t start = 0; start <= text.size() && lines < 64; ++lines) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        const std::string name(line.substr(0, eq));
        const std::string value(eq == std::string_view::npos ? std::string_view()
                                                             : line.substr(eq + 1));
        if (name.empty() || Skipped(name, value))
            continue;
        DispatchGuarded(task, name, value);
    }
    if (mode & 2) {
        const std::string preset = fuzzenv::ScratchFolder() + "preset.txt";
        fuzzenv::WriteFile(preset, text);
        DispatchGuarded(task, "fpre", preset);
    }
    if (mode & 1) {
        try {
            task.OpenInputFile(fuzzenv::SampleMedia());
        } catch (const FFmpegException&) {
        }
    }
    task.CloseFiles();
    fuzzenv::RestoreLogLevel();
    return 0;
}
