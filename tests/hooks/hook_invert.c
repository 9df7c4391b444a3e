/* Example frame-hook plug-in without "Configure" (so it takes no arguments)
 * and without "Release": inverts every sample of the first plane. It keeps
 * what its last call received so that the tests can check it. */
#include "plumo_framehook.h"

#include <stddef.h>

void* LastContext = (void*)1;
int LastPixelFormat = -1;
int LastWidth = -1;
int LastHeight = -1;
int64_t LastPts = -1;

void Process(void* ctx, PlumoPicture* picture, int pix_fmt, int width, int height, int64_t pts) {
    LastContext = ctx;
    LastPixelFormat = pix_fmt;
    LastWidth = width;
    LastHeight = height;
    LastPts = pts;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture->data[0] + (ptrdiff_t)y * picture->linesize[0];
        for (int x = 0; x < width; ++x)
            row[x] = (uint8_t)(255 - row[x]);
    }
}
