// Inputs that can keep a reader waiting for ever: named pipes and character
// devices. The player opens them itself without blocking and hands the
// demuxer an I/O context whose reads wait in short polls and give up as soon
// as the input's interrupt callback says the playback is closing, so that
// closing never hangs on a writer that has gone quiet. Regular files and the
// libraries' own protocols are left to the libraries.
#pragma once

#include "types.h"

#include <memory>

struct AVIOContext;
struct AVIOInterruptCB;

namespace player {

// True when `fileName` is a local named pipe or character device.
bool IsStreamFile(const TPathFileName& fileName);

// Opens `fileName` for reading without blocking and makes `*io` read it;
// reads give up with AVERROR_EXIT once `interrupt` (copied; may have no
// callback) returns non-zero. Returns 0, or a negative library error code.
// The context is not seekable. Close with CloseStreamFile.
int OpenStreamFile(const TPathFileName& fileName, const AVIOInterruptCB& interrupt,
                   AVIOContext** io);

// Closes what OpenStreamFile opened; `*io` becomes null. Null is ignored.
void CloseStreamFile(AVIOContext** io);

// Owner of what OpenStreamFile opened.
struct StreamFileClose {
    void operator()(AVIOContext* io) const { CloseStreamFile(&io); }
};
using StreamFilePtr = std::unique_ptr<AVIOContext, StreamFileClose>;

} // namespace player
