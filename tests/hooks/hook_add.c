/* Example frame-hook plug-in that needs an argument: adds a number to every
 * sample of the first plane (the brightness of YUV pictures), clamped to
 * 0..255. Usage: hook_add.so <amount>, with amount in -255..255. It needs
 * libplumo_hookutil.so, which lies in the same folder. */
#include "hookutil.h"
#include "plumo_framehook.h"

#include <stddef.h>
#include <stdlib.h>

typedef struct AddContext {
    int amount;
} AddContext;

/* Instances released so far (read by the tests). */
int ReleasedCount = 0;

int Configure(void** ctx, int argc, char* argv[]) {
    if (argc != 2 || argv[1][0] == '\0')
        return -1;
    char* end = NULL;
    const long amount = strtol(argv[1], &end, 10);
    if (*end != '\0' || amount < -255 || amount > 255)
        return -1;
    AddContext* c = malloc(sizeof *c);
    if (!c)
        return -1;
    c->amount = (int)amount;
    *ctx = c;
    return 0;
}

void Process(void* ctx, PlumoPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
    (void)pix_fmt;
    (void)pts;
    const AddContext* c = ctx;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
        for (int x = 0; x < width; ++x) {
            row[x] = (uint8_t)HookClampSample(row[x] + c->amount);
        }
    }
}

void Release(void* ctx) {
    free(ctx);
    ++ReleasedCount;
}
