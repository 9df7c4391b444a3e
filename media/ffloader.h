// Run-time loading of the media libraries and SDL.
//
// One process-wide loader, FFLoader(), loads libraries by file name
// ("lib" + base name + ".so." + major), from LibraryPath first, and binds
// every entry point listed in bindings/*.def into the pointers of ffapi.h.
// Loading, unloading and the status queries belong to the main thread; the
// status queries are also safe from other threads.
#pragma once

#include "types.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

// The libraries the loader knows. The values are identities, not the load
// order: LoadLibs loads dependencies first (see kLoadOrder in ffloader.cpp).
enum class TLibraryId : uint8_t {
    avcodec,
    avdevice,
    avfilter,
    avformat,
    avutil,
    swresample,
    swscale,
    crt, // the C library: linked directly, so it loads nothing and is always bound
    SDL,
};
inline constexpr int kLibraryCount = 9;

// A set of libraries.
class TLibrarySet {
public:
    constexpr TLibrarySet() = default;
    constexpr TLibrarySet(std::initializer_list<TLibraryId> ids) {
        for (TLibraryId id : ids)
            bits_ |= Bit(id);
    }
    constexpr bool Contains(TLibraryId id) const { return (bits_ & Bit(id)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TLibrarySet operator+(TLibrarySet other) const {
        return FromBits(bits_ | other.bits_);
    }
    constexpr bool operator==(const TLibrarySet&) const = default;

private:
    static constexpr uint32_t Bit(TLibraryId id) { return 1u << static_cast<unsigned>(id); }
    static constexpr TLibrarySet FromBits(uint32_t bits) {
        TLibrarySet s;
        s.bits_ = bits;
        return s;
    }
    uint32_t bits_ = 0;
};

// What the conversion component loads.
inline constexpr TLibrarySet EngineLibraries{
    TLibraryId::avcodec,    TLibraryId::avfilter, TLibraryId::avformat, TLibraryId::avutil,
    TLibraryId::swresample, TLibraryId::swscale,  TLibraryId::crt};
// What the player loads.
inline constexpr TLibrarySet PlayerLibraries = EngineLibraries + TLibrarySet{TLibraryId::SDL};

class TFFmpegLoader {
public:
    TFFmpegLoader();
    ~TFFmpegLoader();
    TFFmpegLoader(const TFFmpegLoader&) = delete;
    TFFmpegLoader& operator=(const TFFmpegLoader&) = delete;

    // Folder searched first for library files; empty: the ordinary search.
    void SetLibraryPath(const TPathFileName& path);
    TPathFileName LibraryPath() const;

    // Text of the last failure of LoadLib/LoadLibs; a later success keeps it.
    std::string LastError() const;

    // "libavcodec.so.59", "libSDL2-2.0.so.0", ...
    static TPathFileName LibraryFileName(TLibraryId id);
    // "avcodec", "SDL", ... for messages and tools.
    static const char* LibraryName(TLibraryId id);

    bool LoadLib(TLibraryId id);
    // Loads the set, dependencies first. On a failure unloads what this call
    // loaded (never what was bound before it) and returns false.
    bool LoadLibs(TLibrarySet set);
    bool LibLoaded(TLibraryId id) const;
    bool LibsLoaded(TLibrarySet set) const;
    void UnloadLib(TLibraryId id);
    void UnloadLibs(TLibrarySet set);

    // Send the libraries' log output to the log collector once avutil is
    // bound. True from creation.
    bool RouteLibraryLog = true;

private:
    struct Status {
        void* handle = nullptr; // dlopen handle; null while not loaded
        bool bound = false;     // every entry point bound
    };
    void OnBound(TLibraryId id);
    void UnloadLocked(TLibraryId id);

    mutable std::mutex mutex_; // guards path_, lastError_, status_
    TPathFileName path_;
    std::string lastError_;
    Status status_[kLibraryCount];
};

// The process-wide loader. Created at start-up, lives until exit; creating it
// masks every floating-point exception (restored at exit).
TFFmpegLoader& FFLoader();

// Held around every codec open and close in the whole program, and by the
// engine around its stream analysis.
std::mutex& CodecLock();

// Loads `file` from `folder` when the folder holds it, else by name through
// the ordinary search. Returns the handle, or null with the system's text in
// `error`.
void* LoadModuleFrom(const TPathFileName& folder, const TPathFileName& file, std::string& error);

// Looks up one exported function or variable of a loaded library. On failure
// returns false with "Load function %s@%s error: %s" (or "Load variable ...")
// in `error`.
bool BindFunction(const TPathFileName& libFileName, void* handle, const char* name, void*& entry,
                  std::string& error);
bool BindVariable(const TPathFileName& libFileName, void* handle, const char* name, void*& entry,
                  std::string& error);
