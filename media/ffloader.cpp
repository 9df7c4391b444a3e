#include "ffloader.h"

#include "ffapi.h"
#include "fflog.h"
#include "unicodefile.h"

#include <cassert>
#include <cfenv>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The entry-point pointers, all null until their library is bound.
// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define PLUMO_FN(name) decltype(&::name) name = nullptr;
namespace av {
#include "bindings/avcodec.def"
#include "bindings/avdevice.def"
#include "bindings/avfilter.def"
#include "bindings/avformat.def"
#include "bindings/avutil.def"
#include "bindings/swresample.def"
#include "bindings/swscale.def"
} // namespace av
namespace sdl {
#include "bindings/sdl.def"
} // namespace sdl
#undef PLUMO_FN

namespace {

#define BINDER_NS av
#define BINDER_LIST "bindings/avutil.def"
#define BINDER_NAME avutil
#include "bindings/binder.inc"

#define BINDER_NS av
#define BINDER_LIST "bindings/swresample.def"
#define BINDER_NAME swresample
#include "bindings/binder.inc"

#define BINDER_NS av
#define BINDER_LIST "bindings/swscale.def"
#define BINDER_NAME swscale
#include "bindings/binder.inc"

#define BINDER_NS av
#define BINDER_LIST "bindings/avcodec.def"
#define BINDER_NAME avcodec
#include "bindings/binder.inc"

#define BINDER_NS av
#define BINDER_LIST "bindings/avformat.def"
#define BINDER_NAME avformat
#include "bindings/binder.inc"

#define BINDER_NS av
#define BINDER_LIST "bindings/avfilter.def"
#define BINDER_NAME avfilter
#include "bindings/binder.inc"

#define BINDER_NS av
#define BINDER_LIST "bindings/avdevice.def"
#define BINDER_NAME avdevice
#include "bindings/binder.inc"

#define BINDER_NS sdl
#define BINDER_LIST "bindings/sdl.def"
#define BINDER_NAME sdl
#include "bindings/binder.inc"
#pragma GCC diagnostic pop

bool Bind_none(const TPathFileName&, void*, std::string&) {
    return true;
}
void Unbind_none() {
}

struct LibraryItem {
    TLibraryId id;
    const char* baseName; // file name is "lib" + baseName + ".so." + major
    int majorVersion;     // -1: no version suffix
    bool (*bind)(const TPathFileName& lib, void* handle, std::string& error);
    void (*unbind)();
};

// Indexed by TLibraryId.
const LibraryItem kLibraries[kLibraryCount] = {
    {TLibraryId::avcodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, Bind_avcodec, Unbind_avcodec},
    {TLibraryId::avdevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR, Bind_avdevice, Unbind_avdevice},
    {TLibraryId::avfilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, Bind_avfilter, Unbind_avfilter},
    {TLibraryId::avformat, "avformat", LIBAVFORMAT_VERSION_MAJOR, Bind_avformat, Unbind_avformat},
    {TLibraryId::avutil, "avutil", LIBAVUTIL_VERSION_MAJOR, Bind_avutil, Unbind_avutil},
    {TLibraryId::swresample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, Bind_swresample,
     Unbind_swresample},
    {TLibraryId::swscale, "swscale", LIBSWSCALE_VERSION_MAJOR, Bind_swscale, Unbind_swscale},
    {TLibraryId::crt, "c", 6, Bind_none, Unbind_none},
    {TLibraryId::SDL, "SDL2-2.0", 0, Bind_sdl, Unbind_sdl},
};

// A library's dependencies come before it, so that when a private copy is
// loaded from the library folder, the copies of its dependencies loaded
// before it satisfy its needs (the dynamic loader matches them by name)
// instead of the system's.
const TLibraryId kLoadOrder[kLibraryCount] = {
    TLibraryId::crt,      TLibraryId::avutil,   TLibraryId::swresample,
    TLibraryId::swscale,  TLibraryId::avcodec,  TLibraryId::avformat,
    TLibraryId::avfilter, TLibraryId::avdevice, TLibraryId::SDL,
};

int Index(TLibraryId id) {
    return static_cast<int>(id);
}

bool IsRegularFile(const TPathFileName& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Saves the floating-point environment and masks every exception, with
// round-to-nearest and (on x87) 64-bit precision; restores it at exit.
class FloatingPointGuard {
public:
    FloatingPointGuard() {
        fegetenv(&saved_);
#if defined(__x86_64__) || defined(__i386__)
        fpu_control_t cw = 0;
        _FPU_GETCW(cw);
        cw |=
            _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM;
        cw = (cw & ~_FPU_EXTENDED) | _FPU_EXTENDED;
        cw = (cw & ~(_FPU_RC_DOWN | _FPU_RC_UP | _FPU_RC_ZERO)) | _FPU_RC_NEAREST;
        _FPU_SETCW(cw);
#endif
        fedisableexcept(FE_ALL_EXCEPT);
        fesetround(FE_TONEAREST);
    }
    ~FloatingPointGuard() {
        fesetenv(&saved_);
    }

private:
    fenv_t saved_{};
};

// Some encoder libraries write their own banners to the standard error
// instead of the library log: SVT-AV1 prints its configuration at every
// encoder opened. Only its warnings and errors are kept, unless the user
// set its level. Done once, while the program is still one thread.
void QuietEncoderLibraries() {
    setenv("SVT_LOG", "2", 0);
}

} // namespace

void* LoadModuleFrom(const TPathFileName& folder, const TPathFileName& file, std::string& error) {
    const TPathFileName full = folder + file;
    const TPathFileName& target = (!folder.empty() && IsRegularFile(full)) ? full : file;
    dlerror();
    void* handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = dlerror();
        error = text ? text : "unknown error";
    }
    return handle;
}

namespace {
// Keeps a bound library mapped until the process ends, whatever is unloaded
// later: its code may still be referenced (threads it started, exit
// handlers, the log callback it holds), so releasing it only drops our
// reference. A library that fails to bind was never used and is unmapped.
void PinModule(void* handle) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return;
    if (void* pinned = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
        dlclose(pinned);
}

bool LookUp(const char* form, const TPathFileName& libFileName, void* handle, const char* name,
            void*& entry, std::string& error) {
    dlerror();
    entry = dlsym(handle, name);
    if (entry)
        return true;
    const char* text = dlerror();
    char buf[1024];
    snprintf(buf, sizeof buf, form, name, libFileName.c_str(), text ? text : "symbol is null");
    error = buf;
    return false;
}
} // namespace

bool BindFunction(const TPathFileName& libFileName, void* handle, const char* name, void*& entry,
                  std::string& error) {
    return LookUp("Load function %s@%s error: %s", libFileName, handle, name, entry, error);
}

bool BindVariable(const TPathFileName& libFileName, void* handle, const char* name, void*& entry,
                  std::string& error) {
    return LookUp("Load variable %s@%s error: %s", libFileName, handle, name, entry, error);
}

TFFmpegLoader::TFFmpegLoader() = default;
TFFmpegLoader::~TFFmpegLoader() = default;

void TFFmpegLoader::SetLibraryPath(const TPathFileName& path) {
    std::lock_guard lock(mutex_);
    path_ = path;
}

TPathFileName TFFmpegLoader::LibraryPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::string TFFmpegLoader::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

TPathFileName TFFmpegLoader::LibraryFileName(TLibraryId id) {
    const LibraryItem& item = kLibraries[Index(id)];
    TPathFileName name = TPathFileName("lib") + item.baseName + ".so";
    if (item.majorVersion >= 0)
        name += "." + std::to_string(item.majorVersion);
    return name;
}

const char* TFFmpegLoader::LibraryName(TLibraryId id) {
    static const char* const kNames[kLibraryCount] = {"avcodec",  "avdevice", "avfilter",
                                                      "avformat", "avutil",   "swresample",
                                                      "swscale",  "crt",      "SDL"};
    return kNames[Index(id)];
}

bool TFFmpegLoader::LoadLib(TLibraryId id) {
    if (id == TLibraryId::crt)
        return true;
    const LibraryItem& item = kLibraries[Index(id)];
    {
        std::lock_guard lock(mutex_);
        Status& st = status_[Index(id)];
        const TPathFileName name = LibraryFileName(id);
        if (!st.handle) {
            TPathFileName folder = path_;
            if (!folder.empty() && folder.back() != '/')
                folder += '/';
            std::string error;
            st.handle = LoadModuleFrom(folder, name, error);
            if (!st.handle) {
                lastError_ = "Load library " + folder + name + " error: " + error;
                return false;
            }
        }
        if (!st.bound) {
            std::string error;
            st.bound = item.bind(name, st.handle, error);
            if (!st.bound) {
                lastError_ = error;
                UnloadLocked(id);
                return false;
            }
            PinModule(st.handle);
        }
    }
    OnBound(id);
    return true;
}

// Hooks that follow a library being bound, run on every successful load,
// also when the library was already there.
void TFFmpegLoader::OnBound(TLibraryId id) {
    if (id == TLibraryId::avutil && RouteLibraryLog)
        FFLogger().InstallCallback();
    if (id == TLibraryId::avformat)
        RegisterUnicodeProtocol();
}

bool TFFmpegLoader::LoadLibs(TLibrarySet set) {
    assert(!set.Empty());
    TLibrarySet loadedHere;
    for (TLibraryId id : kLoadOrder) {
        if (!set.Contains(id))
            continue;
        const bool wasLoaded = LibLoaded(id);
        if (!LoadLib(id)) {
            // Only what this call brought in goes away: libraries bound
            // earlier may be in use by a running conversion or playback.
            if (!loadedHere.Empty())
                UnloadLibs(loadedHere);
            return false;
        }
        if (!wasLoaded)
            loadedHere = loadedHere + TLibrarySet{id};
    }
    return true;
}

bool TFFmpegLoader::LibLoaded(TLibraryId id) const {
    if (id == TLibraryId::crt)
        return true;
    std::lock_guard lock(mutex_);
    const Status& st = status_[Index(id)];
    return st.handle && st.bound;
}

bool TFFmpegLoader::LibsLoaded(TLibrarySet set) const {
    assert(!set.Empty());
    for (TLibraryId id : kLoadOrder)
        if (set.Contains(id) && !LibLoaded(id))
            return false;
    return true;
}

void TFFmpegLoader::UnloadLib(TLibraryId id) {
    std::lock_guard lock(mutex_);
    UnloadLocked(id);
}

void TFFmpegLoader::UnloadLocked(TLibraryId id) {
    Status& st = status_[Index(id)];
    if (st.bound) {
        kLibraries[Index(id)].unbind();
        st.bound = false;
    }
    if (st.handle) {
        dlclose(st.handle);
        st.handle = nullptr;
    }
}

void TFFmpegLoader::UnloadLibs(TLibrarySet set) {
    // Dependants first.
    for (int i = kLibraryCount - 1; i >= 0; --i)
        if (set.Contains(kLoadOrder[i]))
            UnloadLib(kLoadOrder[i]);
}

TFFmpegLoader& FFLoader() {
    static FloatingPointGuard fpGuard;
    static const bool quiet = (QuietEncoderLibraries(), true);
    (void)quiet;
    static TFFmpegLoader loader;
    return loader;
}

std::mutex& CodecLock() {
    static std::mutex lock;
    return lock;
}

namespace {
// Creates the loader (and so sets the floating-point environment) while the
// program starts.
[[maybe_unused]] const bool gLoaderCreated = (FFLoader(), CodecLock(), true);
} // namespace
