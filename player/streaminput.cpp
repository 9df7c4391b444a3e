/*
 * Gives named pipes and character devices a non-blocking FFmpeg read context. OpenStreamFile
 * allocates a TStreamFile holding the descriptor and a copy of the interrupt callback, and passes
 * it as the context's opaque. ReadStream then waits in short polls and rechecks the interrupt
 * between them. CloseStreamFile frees the buffer, the context, the descriptor and the TStreamFile
 * together.
 */
#include "streaminput.h"

#include "ffapi.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace player {

namespace {

constexpr int kBufferSize = 32768;
constexpr int kPollMs = 50; // how often a waiting read asks whether to give up

struct TStreamFile {
    int fd = -1;
    AVIOInterruptCB interrupt{};
};

// With no callback set, a read is never interrupted.
bool Interrupted(const TStreamFile& file) {
    return file.interrupt.callback && file.interrupt.callback(file.interrupt.opaque) != 0;
}

// Waits for data in short polls. A pipe nobody has opened for writing yet
// reports nothing (not the end) until a writer comes.
int ReadStream(void* opaque, uint8_t* buffer, int size) {
    auto* file = static_cast<TStreamFile*>(opaque);
    for (;;) {
        if (Interrupted(*file))
            return AVERROR_EXIT;
        pollfd wait{file->fd, POLLIN, 0};
        const int ready = poll(&wait, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return AVERROR(errno);
        // A timeout or EINTR loops back to the interrupt check, so a waiting read gives up within
        // about kPollMs.
        if (ready <= 0)
            continue;
        const ssize_t n = read(file->fd, buffer, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF; // the writer has closed its end
        // EAGAIN after a poll wake-up is retried rather than reported.
        if (errno != EAGAIN && errno != EINTR)
            return AVERROR(errno);
    }
}

} // namespace

bool IsStreamFile(const TPathFileName& fileName) {
    struct stat info {};
    // stat follows symbolic links, so a link to a pipe counts as a stream.
    return stat(fileName.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
}

int OpenStreamFile(const TPathFileName& fileName, const AVIOInterruptCB& interrupt,
                   AVIOContext** io) {
    *io = nullptr;
    auto* file = new (std::nothrow) TStreamFile;
    if (!file)
        return AVERROR(ENOMEM);
    file->interrupt = interrupt;
    // O_NONBLOCK lets opening a pipe return at once even while no writer exists.
    file->fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file->fd < 0) {
        const int code = AVERROR(errno);
        delete file;
        return code;
    }
    // The context takes this buffer; CloseStreamFile frees it through the context's buffer field,
    // not this pointer.
    auto* buffer = static_cast<unsigned char*>(av::av_malloc(kBufferSize));
    if (buffer)
        *io = av::avio_alloc_context(buffer, kBufferSize, 0, file, &ReadStream, nullptr, nullptr);
    if (!*io) {
        // av_free accepts a null buffer, so one cleanup path covers both allocation failures.
        av::av_free(buffer);
        close(file->fd);
        delete file;
        return AVERROR(ENOMEM);
    }
    (*io)->seekable = 0;
    return 0;
}

void CloseStreamFile(AVIOContext** io) {
    if (!io || !*io)
        return;
    auto* file = static_cast<TStreamFile*>((*io)->opaque);
    // The buffer is freed before the context, because freeing the context does not release it.
    av::av_freep(&(*io)->buffer);
    av::avio_context_free(io);
    if (file) {
        close(file->fd);
        delete file;
    }
}

} // namespace player
