// The transcoder on damaged input: the fuzz input is a whole media file,
// converted to at most one second of small MPEG-4 pictures and MP2 sound in
// an AVI in the scratch folder. Fatal errors must come as FFmpegException.
#include "ffmpegtask.h"
#include "fuzzenv.h"

#include <cstdio>
#include <string_view>

namespace {

void Set(TCustomFFmpeg& task, const char* name, const char* value) {
    task.Dispatch(name, value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024)
        return 0;
    const std::string input = fuzzenv::ScratchFolder() + "input.bin";
    const std::string output = fuzzenv::ScratchFolder() + "output.avi";
    fuzzenv::WriteFile(input, std::string_view(reinterpret_cast<const char*>(data), size));

    static TCustomFFmpeg task;
    task.Reset();
    try {
        if (task.OpenInputFile(input)) {
            Set(task, "y", "1");
            Set(task, "t", "1");
            Set(task, "sn", "1");
            Set(task, "vcodec", "mpeg4");
            Set(task, "s", "96x64");
            Set(task, "r", "25");
            Set(task, "acodec", "mp2");
            Set(task, "ar", "22050");
            if (task.OpenOutputFile(output, false) > 0)
                task.Transcode();
        }
    } catch (const FFmpegException&) {
    }
    task.CloseFiles();
    std::remove(output.c_str());
    fuzzenv::RestoreLogLevel();
    return 0;
}
