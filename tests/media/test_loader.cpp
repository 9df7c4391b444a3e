// The library loader against the real system libraries and against fake
// libraries that lack one entry point. Every test runs in its own process.
#include "ffapi.h"
#include "ffloader.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The folder of fake libraries, with one subfolder per library (swscale, sdl) as the tests below
// use it.
const std::string kFakeLibs = PLUMO_FAKE_LIBS;

// Whether a file from `folder` is mapped into this process.
bool Mapped(const std::string& fragment) {
    // The process's memory map lists every mapped file by path, so a match means some file with
    // that text in its path is mapped.
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(fragment) != std::string::npos;
}

TEST(Loader, FileNamesFollowBaseNameAndMajor) {
    struct Row {
        TLibraryId id;
        const char* file;
    } rows[] = {
        {TLibraryId::avcodec, "libavcodec.so.59"},  {TLibraryId::avdevice, "libavdevice.so.59"},
        {TLibraryId::avfilter, "libavfilter.so.8"}, {TLibraryId::avformat, "libavformat.so.59"},
        {TLibraryId::avutil, "libavutil.so.57"},    {TLibraryId::swresample, "libswresample.so.4"},
        {TLibraryId::swscale, "libswscale.so.6"},   {TLibraryId::SDL, "libSDL2-2.0.so.0"},
    };
    // Each file name is the library's base name followed by its major version.
    for (const Row& r : rows)
        EXPECT_EQ(TFFmpegLoader::LibraryFileName(r.id), r.file);
}

TEST(Loader, SetsHoldTheirLibraries) {
    EXPECT_TRUE(EngineLibraries.Contains(TLibraryId::swresample));
    EXPECT_TRUE(EngineLibraries.Contains(TLibraryId::avfilter));
    // The engine set has neither SDL nor avdevice; the player set adds SDL but still not avdevice.
    EXPECT_FALSE(EngineLibraries.Contains(TLibraryId::SDL));
    EXPECT_FALSE(EngineLibraries.Contains(TLibraryId::avdevice));
    EXPECT_TRUE(PlayerLibraries.Contains(TLibraryId::SDL));
    EXPECT_FALSE(PlayerLibraries.Contains(TLibraryId::avdevice));
}

TEST(Loader, LoadsTheRealSetsAndCallsThroughThem) {
    TFFmpegLoader& loader = FFLoader();
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::avcodec));
    // Before loading, the bound function pointers are null.
    EXPECT_EQ(av::avcodec_find_encoder_by_name, nullptr);

    ASSERT_TRUE(loader.LoadLibs(EngineLibraries)) << loader.LastError();
    EXPECT_TRUE(loader.LibsLoaded(EngineLibraries));
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::SDL));

    const AVCodec* mpeg4 = av::avcodec_find_encoder_by_name("mpeg4");
    ASSERT_NE(mpeg4, nullptr);
    EXPECT_STREQ(mpeg4->name, "mpeg4");
    EXPECT_EQ(AV_VERSION_MAJOR(av::avformat_version()), LIBAVFORMAT_VERSION_MAJOR);
    // 90000 ticks of 1/90000 second make one second, which is 1000 ticks of 1/1000.
    EXPECT_EQ(av::av_rescale_q(90000, AVRational{1, 90000}, AVRational{1, 1000}), 1000);
    SwrContext* swr = av::swr_alloc();
    EXPECT_NE(swr, nullptr);
    av::swr_free(&swr);

    // The player's set on top loads only SDL.
    ASSERT_TRUE(loader.LoadLibs(PlayerLibraries)) << loader.LastError();
    SDL_version v{};
    sdl::SDL_GetVersion(&v);
    EXPECT_EQ(v.major, 2);

    // Unloading the player set also leaves avcodec unloaded and its pointers null again.
    loader.UnloadLibs(PlayerLibraries);
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::avcodec));
    EXPECT_EQ(av::avcodec_find_encoder_by_name, nullptr);
    EXPECT_EQ(sdl::SDL_Init, nullptr);
}

TEST(Loader, CRuntimeCountsAsBound) {
    // The C runtime counts as loaded without any load call, and loading it succeeds.
    EXPECT_TRUE(FFLoader().LibLoaded(TLibraryId::crt));
    EXPECT_TRUE(FFLoader().LoadLib(TLibraryId::crt));
}

TEST(Loader, FolderWithoutTheFileFallsBackToTheOrdinarySearch) {
    TFFmpegLoader& loader = FFLoader();
    // The temporary folder holds no avutil file, so this load shows the fallback to the ordinary
    // search.
    loader.SetLibraryPath(std::filesystem::temp_directory_path().string());
    EXPECT_TRUE(loader.LoadLib(TLibraryId::avutil)) << loader.LastError();
    EXPECT_TRUE(loader.LibLoaded(TLibraryId::avutil));
}

TEST(Loader, MissingFunctionFailsWithItsNameAndLeavesTheLibraryUnloaded) {
    TFFmpegLoader& loader = FFLoader();
    // The fake swscale exports every listed entry point except sws_scale.
    const std::string folder = kFakeLibs + "/swscale";
    loader.SetLibraryPath(folder);
    EXPECT_FALSE(loader.LoadLib(TLibraryId::swscale));
    const std::string error = loader.LastError();
    // The message is "Load function NAME@FILE error: " followed by the system's text.
    const std::string prefix = "Load function sws_scale@libswscale.so.6 error: ";
    ASSERT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_NE(error.find("undefined symbol: sws_scale"), std::string::npos) << error;
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::swscale));
    EXPECT_EQ(av::sws_getContext, nullptr); // bound before the failure, unbound again
    // The file is no longer mapped, so the library itself was closed, not only its functions
    // unbound.
    EXPECT_FALSE(Mapped(folder + "/libswscale.so.6"));
}

TEST(Loader, UnreadableLibraryNamesTheFolderAndFile) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plumo-badlib-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // A text file under the library's name makes loading from this folder fail, and the message
    // names the folder and the file.
    std::ofstream(folder / "libswscale.so.6") << "not a library";
    TFFmpegLoader& loader = FFLoader();
    loader.SetLibraryPath(folder.string()); // no trailing "/": the loader adds it
    EXPECT_FALSE(loader.LoadLibs(EngineLibraries));
    const std::string expected = "Load library " + folder.string() + "/libswscale.so.6 error: ";
    EXPECT_EQ(loader.LastError().substr(0, expected.size()), expected) << loader.LastError();
    // Everything this call loaded is gone again.
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::avutil));
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::swresample));
    std::filesystem::remove_all(folder);
}

TEST(Loader, FailedSetKeepsLibrariesThatWereLoadedBefore) {
    TFFmpegLoader& loader = FFLoader();
    ASSERT_TRUE(loader.LoadLibs(EngineLibraries)) << loader.LastError();

    // The fake SDL lacks SDL_Init, so loading the player set fails on it.
    loader.SetLibraryPath(kFakeLibs + "/sdl");
    EXPECT_FALSE(loader.LoadLibs(PlayerLibraries));
    const std::string prefix = "Load function SDL_Init@libSDL2-2.0.so.0 error: ";
    EXPECT_EQ(loader.LastError().substr(0, prefix.size()), prefix) << loader.LastError();
    EXPECT_FALSE(loader.LibLoaded(TLibraryId::SDL));
    // The engine set loaded earlier survives the failed player set and its functions still work.
    EXPECT_TRUE(loader.LibsLoaded(EngineLibraries));
    EXPECT_NE(av::avcodec_find_encoder_by_name("mpeg4"), nullptr);

    // A later success keeps the last failure's text.
    const std::string failure = loader.LastError();
    // An empty path returns to the ordinary search, where the real SDL is found.
    loader.SetLibraryPath("");
    EXPECT_TRUE(loader.LoadLibs(PlayerLibraries));
    EXPECT_EQ(loader.LastError(), failure);
}

TEST(Loader, BindVariableReportsAMissingVariable) {
    std::string error;
    // The folder is given with a trailing "/" and the file name apart, and any failure text goes
    // to `error`.
    void* handle = LoadModuleFrom(kFakeLibs + "/swscale/", "libswscale.so.6", error);
    ASSERT_NE(handle, nullptr) << error;
    void* entry = nullptr;
    EXPECT_TRUE(BindVariable("libswscale.so.6", handle, "plumo_fake_variable", entry, error));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(*static_cast<int*>(entry), 7);
    // The fake library exports no such variable, so binding fails with the variable's and file's
    // names.
    EXPECT_FALSE(BindVariable("libswscale.so.6", handle, "av_pix_fmt_descriptors", entry, error));
    const std::string prefix = "Load variable av_pix_fmt_descriptors@libswscale.so.6 error: ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    dlclose(handle);
}

TEST(Loader, FloatingPointExceptionsAreMasked) {
    // Getting the loader is enough to mask the traps; fegetexcept returning 0 means no
    // floating-point exception is enabled.
    FFLoader();
    EXPECT_EQ(fegetexcept(), 0);
    volatile double zero = 0.0;
    volatile double result = 1.0 / zero; // would trap if division by zero were unmasked
    EXPECT_TRUE(std::isinf(result));
}

} // namespace
