// A stand-in for SDL that lacks SDL_Init, for the loader's failure tests.
#define SDL_Init SDL_Init_is_missing_here
#define PLUMO_FN(name)                                                                             \
    extern "C" __attribute__((visibility("default"))) void name() {                                \
    }
#include "bindings/sdl.def"
#undef PLUMO_FN
