// plumo-libs [folder]: loads the conversion and the player library sets and
// lists each library with its file name, state and version.
#include "ffapi.h"
#include "ffloader.h"
#include "fflog.h"
#include "toolsupport.h"

#include <cstdio>
#include <string>

namespace {

// Unpacks a version number packed as major, minor and micro fields; a value built with
// AV_VERSION_INT(60, 3, 100) gives "60.3.100".
std::string VersionText(unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
}

std::string LibraryVersion(TLibraryId id) {
    // The version functions are called only after the loader reports the library bound; an unbound
    // library gets an empty version column.
    if (!FFLoader().LibLoaded(id))
        return "";
    switch (id) {
    case TLibraryId::avcodec:
        return VersionText(av::avcodec_version());
    case TLibraryId::avdevice:
        return VersionText(av::avdevice_version());
    case TLibraryId::avfilter:
        return VersionText(av::avfilter_version());
    case TLibraryId::avformat:
        return VersionText(av::avformat_version());
    case TLibraryId::avutil:
        return VersionText(av::avutil_version());
    case TLibraryId::swresample:
        return VersionText(av::swresample_version());
    case TLibraryId::swscale:
        return VersionText(av::swscale_version());
    case TLibraryId::SDL: {
        // Zero-initialised so that unfilled fields read as 0.
        SDL_version v{};
        sdl::SDL_GetVersion(&v);
        return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
               std::to_string(v.patch);
    }
    // This id has no version function of its own, so it is reported as "linked".
    case TLibraryId::crt:
        return "linked";
    }
    return "";
}

// Prints one line with the set's title and either "loaded" or the loader's last error, and passes
// the result on so main can set the exit status.
bool LoadSet(const char* title, TLibrarySet set) {
    const bool ok = FFLoader().LoadLibs(set);
    printf("%s: %s\n", title, ok ? "loaded" : FFLoader().LastError().c_str());
    return ok;
}

constexpr char kUsage[] = "usage: plumo-libs [folder]\n"
                          "Loads the conversion and player library sets, from the folder first\n"
                          "when given, and lists every library with its state and version.";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && AnswerStandardOption(argv[1], "plumo-libs", kUsage))
        return 0;
    if (argc > 2) {
        fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // Set before any load, so both sets look in this folder first.
    if (argc == 2)
        FFLoader().SetLibraryPath(argv[1]);
    // Installed before loading, so messages logged while loading reach standard error.
    FFLogger().SetOnLog([](TFFBaseComponent*, uint32_t, TLogLevel, const std::string& msg) {
        fprintf(stderr, "%s\n", msg.c_str());
    });

    const bool engine = LoadSet("conversion libraries", EngineLibraries);
    // Loaded even when the first set failed, so the listing shows every library's state.
    const bool player = LoadSet("player libraries", PlayerLibraries);

    static const TLibraryId kAll[] = {
        TLibraryId::avutil,   TLibraryId::swresample, TLibraryId::swscale, TLibraryId::avcodec,
        TLibraryId::avformat, TLibraryId::avfilter,   TLibraryId::crt,     TLibraryId::SDL};
    for (TLibraryId id : kAll) {
        const bool loaded = FFLoader().LibLoaded(id);
        printf("  %-10s %-22s %-8s %s\n", TFFmpegLoader::LibraryName(id),
               TFFmpegLoader::LibraryFileName(id).c_str(), loaded ? "bound" : "missing",
               LibraryVersion(id).c_str());
    }
    // 0 only when both sets loaded, otherwise 1; a wrong command line has already returned 2.
    return engine && player ? 0 : 1;
}
