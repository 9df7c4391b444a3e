/*
 * Plumo frame-hook plug-ins: the C interface.
 *
 * A frame-hook plug-in is a shared library that sees every decoded video
 * picture of a conversion before it is encoded and may change it in place.
 * A conversion names it in its options: the first word is the library's
 * path, the further words are handed to the plug-in as its arguments.
 *
 * Writing a plug-in: include this header and export, with C linkage,
 *
 *   int  Configure(void **ctx, int argc, char *argv[]);     optional
 *   void Process(void *ctx, PlumoPicture *picture, int pix_fmt,
 *                int width, int height, int64_t pts);        required
 *   void Release(void *ctx);                                 optional
 *
 * - Configure runs once per use of the plug-in in a conversion. argv[0] is
 *   the plug-in's path and argv[1..argc-1] its arguments; the strings are
 *   valid during the call only. Store the plug-in's own state through *ctx
 *   (it starts as NULL) and return 0; any other result refuses the
 *   conversion (Release is not called then: free what was made). A
 *   plug-in without Configure can only be used without arguments, and its
 *   Process and Release receive a NULL context.
 * - Process runs in the conversion's worker thread for every picture.
 *   pix_fmt is the FFmpeg pixel format number (AVPixelFormat, e.g. 0 for
 *   yuv420p); picture holds the plane pointers and their line sizes in
 *   bytes; pts is the presentation time in microseconds. Change the pixels
 *   in place; do not keep the pointers.
 * - Release runs once when the conversion ends; free what Configure made.
 *
 * The same library may be used several times in one conversion or in
 * several conversions: every use has its own context. The library is
 * loaded once and stays loaded until the program ends. Libraries it needs
 * (its DT_NEEDED entries) are taken from its own folder first when they lie
 * there, so a plug-in can ship them beside it without a run path.
 *
 * Build:  cc -shared -fPIC -o myhook.so myhook.c -I<plumo>/media
 */
#ifndef PLUMO_FRAMEHOOK_H
#define PLUMO_FRAMEHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A picture in memory: up to four planes, each with its line size (bytes
 * from one row to the next). Unused planes are NULL. */
typedef struct PlumoPicture {
    uint8_t* data[4];
    int linesize[4];
} PlumoPicture;

typedef int (*FrameHookConfigureFn)(void** ctx, int argc, char* argv[]);
typedef void (*FrameHookProcessFn)(void* ctx, PlumoPicture* picture, int pix_fmt, int width,
                                   int height, int64_t pts);
typedef void (*FrameHookReleaseFn)(void* ctx);

#ifdef __cplusplus
}
#endif

#endif /* PLUMO_FRAMEHOOK_H */
