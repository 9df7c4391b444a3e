// Under AddressSanitizer's leak checker: SDL's video subsystem (even its
// dummy driver) loads libudev to look for input devices, and libudev keeps
// some of what it allocates until the process ends. SDL unloads libudev when
// the subsystem stops, after which those blocks have no module to be told
// apart by; so the library is kept loaded here and its blocks are left out.
// SDL itself drops a few small blocks of its own each time its video starts
// and stops in one process (the windows, renderers and textures we make stay
// in SDL's own lists, so forgetting one of them never showed as a leak
// anyway). Everything else stays reported.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

namespace {
[[maybe_unused]] void* const kUdevPinned = dlopen("libudev.so.1", RTLD_NOW | RTLD_NODELETE);
} // namespace

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libudev.so.1\n"
           "leak:libSDL2-2.0.so.0\n";
}
#endif
