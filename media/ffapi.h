// The media libraries' entry points, reached only through pointers that the
// loader binds at run time (see ffloader.h).
//
// Calls read like the libraries' own, with a namespace in front:
//     av::avcodec_open2(ctx, codec, &opts);
//     sdl::SDL_Init(SDL_INIT_AUDIO);
// The project never links the media libraries, so a call that forgets the
// namespace fails to link. Every pointer is null while its library is not
// bound; check FFLoader().LibLoaded() before calling.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define SDL_MAIN_HANDLED
#include <SDL.h>

// Some listed functions are marked deprecated in the headers; taking their
// type is not a use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define PLUMO_FN(name) extern decltype(&::name) name;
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

#pragma GCC diagnostic pop
