// A stand-in for the scaler library that exports every listed entry point
// but one (sws_scale), and one variable, for the loader's failure tests.
#define sws_scale sws_scale_is_missing_here
#define PLUMO_FN(name)                                                                             \
    extern "C" __attribute__((visibility("default"))) void name() {                                \
    }
#include "bindings/swscale.def"
#undef PLUMO_FN

extern "C" {
__attribute__((visibility("default"))) int plumo_fake_variable = 7;
}
