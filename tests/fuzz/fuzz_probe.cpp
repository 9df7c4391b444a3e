// The media probe on arbitrary bytes, read from memory through a reader of
// our own: opening, the stream questions and the text description.
#include "ffapi.h"
#include "fuzzenv.h"
#include "probe.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

// The bytes under test as the AVIO callbacks see them; Pos is the next byte to hand out and is
// kept within 0..Size by Seek.
struct TMemoryReader {
    const uint8_t* Data;
    size_t Size;
    size_t Pos = 0;
};

// Copies at most bufferSize bytes from Pos and advances it, then reports end of file: 5000 bytes
// with a 4096-byte buffer give 4096, then 904, then AVERROR_EOF.
int ReadPacket(void* opaque, uint8_t* buffer, int bufferSize) {
    auto* r = static_cast<TMemoryReader*>(opaque);
    if (r->Pos >= r->Size)
        return AVERROR_EOF;
    const size_t n = std::min(static_cast<size_t>(bufferSize), r->Size - r->Pos);
    std::memcpy(buffer, r->Data + r->Pos, n);
    r->Pos += n;
    return static_cast<int>(n);
}

// An AVSEEK_SIZE request only asks for the total length and moves nothing; the AVSEEK_FORCE bit is
// masked off so forced seeks are handled like plain ones.
int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<TMemoryReader*>(opaque);
    if (whence & AVSEEK_SIZE)
        return static_cast<int64_t>(r->Size);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = static_cast<int64_t>(r->Pos);
        break;
    case SEEK_END:
        base = static_cast<int64_t>(r->Size);
        break;
    default:
        return AVERROR(EINVAL);
    }
    // The target base + offset must lie within 0..Size; checking offset against the bounds before
    // adding keeps a huge offset from overflowing.
    if (offset > static_cast<int64_t>(r->Size) - base || offset < -base)
        return AVERROR(EINVAL);
    r->Pos = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(r->Pos);
}

// Puts every question to the probe and drops the answers; indices run from -1 to StreamCount, so
// the ones just outside 0..StreamCount-1 are asked too.
void Ask(TAVProbe& probe) {
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    for (int i = -1; i <= probe.StreamCount(); ++i) {
        TAudioStreamInfo audio;
        TVideoStreamInfo video;
        probe.GetAudioStreamInfo(i, audio);
        probe.GetVideoStreamInfo(i, video);
        probe.IsAudioStream(i);
        probe.IsVideoStream(i);
    }
    probe.ContainerName();
    probe.OpenedFileName();
    probe.DumpText();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzenv::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kBufferSize = 4096;
    TMemoryReader reader{data, size};
    auto* buffer = static_cast<unsigned char*>(av::av_malloc(kBufferSize));
    if (!buffer)
        return 0;
    AVIOContext* io =
        av::avio_alloc_context(buffer, kBufferSize, 0, &reader, ReadPacket, nullptr, Seek);
    if (!io) {
        av::av_free(buffer);
        return 0;
    }
    {
        TAVProbe probe;
        if (probe.LoadStream(io, "fuzz-input"))
            Ask(probe);
        probe.CloseFile();
        Ask(probe); // every question on a closed probe
    }
    // The reader may have swapped its buffer for another.
    av::av_free(io->buffer);
    av::avio_context_free(&io);
    return 0;
}
