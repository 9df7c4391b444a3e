// Linked into every GoogleTest program: sound goes to SDL's dummy driver,
// nothing opens a window and Qt draws offscreen, unless the caller's
// environment says otherwise. Runs before main.
#include <cstdlib>

namespace {

struct TTestEnvironmentDefaults {
    TTestEnvironmentDefaults() {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
} gDefaults;

} // namespace
