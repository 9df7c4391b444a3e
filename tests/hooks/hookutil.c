/* A library that the example plug-in hook_add needs and that is shipped in
 * the plug-in's own folder (it is found there, not through a run path). */
#include "hookutil.h"

int HookClampSample(int value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}
