#include "framehook.h"

#include "ffapi.h"
#include "fflog.h"
#include "utils.h"

#include <cctype>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <set>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// ---- libraries that a plug-in ships beside it ----

// Reads `count` objects of type T at `offset` of an open file.
template <typename T> bool ReadAt(int fd, uint64_t offset, T* out, size_t count = 1) {
    const size_t bytes = sizeof(T) * count;
    return ::pread(fd, out, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

// File offset of a virtual address, through the loadable segments.
bool AddressToOffset(const std::vector<ElfW(Phdr)>& segments, uint64_t address, uint64_t& offset) {
    for (const ElfW(Phdr) & ph : segments)
        if (ph.p_type == PT_LOAD && address >= ph.p_vaddr && address < ph.p_vaddr + ph.p_filesz) {
            offset = ph.p_offset + (address - ph.p_vaddr);
            return true;
        }
    return false;
}

std::string ReadString(int fd, uint64_t offset) {
    char buf[256] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, static_cast<off_t>(offset));
    return n > 0 ? std::string(buf, strnlen(buf, static_cast<size_t>(n))) : std::string();
}

// The library names a shared object asks for (its DT_NEEDED entries), read
// from the file. Empty when it is not an ELF object of this machine's class.
std::vector<std::string> NeededLibraries(const std::string& path) {
    std::vector<std::string> names;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return names;
    ElfW(Ehdr) eh{};
    std::vector<ElfW(Phdr)> segments;
    if (ReadAt(fd, 0, &eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
        eh.e_phentsize == sizeof(ElfW(Phdr)) && eh.e_phnum > 0 && eh.e_phnum < 256) {
        segments.resize(eh.e_phnum);
        if (!ReadAt(fd, eh.e_phoff, segments.data(), segments.size()))
            segments.clear();
    }
    for (const ElfW(Phdr) & ph : segments) {
        if (ph.p_type != PT_DYNAMIC)
            continue;
        std::vector<ElfW(Dyn)> dyn(ph.p_filesz / sizeof(ElfW(Dyn)));
        if (dyn.empty() || dyn.size() > 4096 || !ReadAt(fd, ph.p_offset, dyn.data(), dyn.size()))
            break;
        uint64_t strtab = 0;
        for (const ElfW(Dyn) & d : dyn)
            if (d.d_tag == DT_STRTAB && !AddressToOffset(segments, d.d_un.d_ptr, strtab))
                strtab = 0;
        for (const ElfW(Dyn) & d : dyn)
            if (d.d_tag == DT_NEEDED && strtab != 0)
                names.push_back(ReadString(fd, strtab + d.d_un.d_val));
        break;
    }
    ::close(fd);
    return names;
}

// Loads the libraries that `path` needs and that lie in its own folder,
// their own needs first, so that the plug-in finds them there before the
// ordinary search (which knows nothing of the plug-in's folder). A library
// of the same name that the process already has is left alone. The loaded
// libraries stay for the life of the process, like the plug-ins.
void LoadFolderDependencies(const std::string& path, std::set<std::string>& visited,
                            int depth = 0) {
    const std::string folder = FolderPart(path);
    if (folder.empty() || depth > 8)
        return;
    for (const std::string& name : NeededLibraries(path)) {
        if (name.empty() || name.find('/') != std::string::npos)
            continue;
        const std::string candidate = folder + name;
        if (!visited.insert(candidate).second || !FileExists(candidate))
            continue;
        if (void* loaded = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(loaded);
            continue;
        }
        LoadFolderDependencies(candidate, visited, depth + 1);
        // A failure here shows again, with its reason, when the plug-in loads.
        dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
}

// Loaded plug-in libraries by upper-cased path. They stay loaded until the
// process ends: instances of finished conversions may still be released
// late, and unloading code that a plug-in left running is never safe.
class TPluginModules {
public:
    // The library loaded under `path`, loading it on first use. Null with the
    // system's text in `error` when it cannot be loaded.
    void* Get(const std::string& path, std::string& error) {
        const std::string key = Key(path);
        std::lock_guard lock(mutex_);
        if (auto it = modules_.find(key); it != modules_.end())
            return it->second;
        std::set<std::string> visited;
        LoadFolderDependencies(path, visited);
        dlerror();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* text = dlerror();
            error = text ? text : "unknown error";
            return nullptr;
        }
        modules_.emplace(key, handle);
        return handle;
    }

    int Count() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(modules_.size());
    }

    bool Contains(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return modules_.count(Key(path)) != 0;
    }

private:
    static std::string Key(const std::string& path) {
        std::string key = path;
        for (char& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return key;
    }

    mutable std::mutex mutex_; // guards modules_
    std::unordered_map<std::string, void*> modules_;
};

TPluginModules& PluginModules() {
    static TPluginModules modules;
    return modules;
}

// Reports through the libraries' log, like the libraries' own messages.
void LogError(const char* format, const char* text) {
    if (av::av_log)
        av::av_log(nullptr, AV_LOG_ERROR, format, text);
    else
        FFLogger().LogFmt(nullptr, llError, format, text);
}

template <typename Fn> Fn Symbol(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

} // namespace

int AddFrameHook(TFrameHookList* List, int Argc, char* Argv[]) {
    if (!List)
        return AVERROR(EINVAL);
    if (Argc <= 0 || !Argv || !Argv[0])
        return AVERROR(ENOENT);
    const char* path = Argv[0];

    std::string error;
    void* module = PluginModules().Get(path, error);
    if (!module) {
        LogError("%s\n", error.c_str());
        return -1;
    }

    auto* entry = static_cast<HookEntry*>(av::av_mallocz(sizeof(HookEntry)));
    if (!entry)
        return AVERROR(ENOMEM);
    entry->Configure = Symbol<FrameHookConfigureFn>(module, "Configure");
    entry->Process = Symbol<FrameHookProcessFn>(module, "Process");
    entry->Release = Symbol<FrameHookReleaseFn>(module, "Release");

    int result = 0;
    if (!entry->Process) {
        LogError("Failed to find Process entrypoint in %s\n", path);
        result = AVERROR(ENOENT);
    } else if (!entry->Configure && Argc > 1) {
        LogError("Failed to find Configure entrypoint in %s\n", path);
        result = AVERROR(ENOENT);
    } else if (entry->Configure && entry->Configure(&entry->context, Argc, Argv) != 0) {
        LogError("Failed to Configure %s\n", path);
        result = AVERROR(EINVAL);
    }
    if (result != 0) {
        av::av_free(entry);
        return result;
    }

    HookEntry** tail = &List->first;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
    return 0;
}

void ProcessFrameHooks(TFrameHookList* List, PlumoPicture* Picture, int PixelFormat, int Width,
                       int Height, int64_t Pts) {
    if (!List)
        return;
    for (HookEntry* e = List->first; e; e = e->next)
        e->Process(e->context, Picture, PixelFormat, Width, Height, Pts);
}

void ReleaseFrameHooks(TFrameHookList* List) {
    if (!List)
        return;
    HookEntry* e = List->first;
    List->first = nullptr;
    while (e) {
        HookEntry* next = e->next;
        if (e->Release)
            e->Release(e->context);
        av::av_free(e);
        e = next;
    }
}

int PluginModuleCount() {
    return PluginModules().Count();
}

bool PluginModuleLoaded(const std::string& path) {
    return PluginModules().Contains(path);
}
