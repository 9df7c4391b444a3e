#include "unicodefile.h"

#include "ffapi.h"
#include "utils.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsPlainAscii(const TPathFileName& name) {
    for (unsigned char c : name)
        if (c >= 0x80)
            return false;
    return true;
}

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// The library reads a leading run of scheme characters ended by ":" as a
// protocol name ("a:b.mp4", "C:clip.avi"). A name that goes on with "//"
// after that colon is a URL meant as one and is left to the library.
bool ReadsAsProtocol(const TPathFileName& name) {
    size_t n = 0;
    while (n < name.size() && IsSchemeChar(name[n]))
        ++n;
    if (n >= name.size() || name[n] != ':')
        return false;
    return name.compare(n + 1, 2, "//") != 0;
}

// Removes everything up to and including the first ":"; with none, all.
void DropThroughColon(std::string& s) {
    const size_t pos = s.find(':');
    if (pos == std::string::npos)
        s.clear();
    else
        s.erase(0, pos + 1);
}

// ---- the I/O layer behind "unicode:utf8:" names ----

constexpr int kIoBufferSize = 32768;

struct UnicodeFile {
    int fd = -1;
};

int ReadUnicodeFile(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<UnicodeFile*>(opaque)->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0)
            return AVERROR_EOF;
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int WriteUnicodeFile(void* opaque, uint8_t* buf, int size) {
    const int fd = static_cast<UnicodeFile*>(opaque)->fd;
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

int64_t SeekUnicodeFile(void* opaque, int64_t offset, int whence) {
    const int fd = static_cast<UnicodeFile*>(opaque)->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            return AVERROR(errno);
        // Pipes and devices have no size the library could rely on.
        return S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : AVERROR(ENOSYS);
    }
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return AVERROR(EINVAL);
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), whence);
    return pos < 0 ? AVERROR(errno) : static_cast<int64_t>(pos);
}

bool IsUnicodeIO(const AVIOContext* pb) {
    return pb && pb->seek == SeekUnicodeFile;
}

// Opens `fileName` with the access of the library's AVIO_FLAG_* bits and
// wraps it in a new I/O context. Writing creates the file; an existing one
// is truncated when `overwrite`, else the open fails with AVERROR(EEXIST).
int OpenUnicodeIO(const TPathFileName& fileName, int avioFlags, bool overwrite, AVIOContext** pb) {
    *pb = nullptr;
    const bool reading = (avioFlags & AVIO_FLAG_READ) || !(avioFlags & AVIO_FLAG_WRITE);
    const bool writing = (avioFlags & AVIO_FLAG_WRITE) != 0;
    int oflags = O_CLOEXEC;
    if (writing)
        oflags |= (reading ? O_RDWR : O_WRONLY) | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
    else
        oflags |= O_RDONLY;
    const int fd = ::open(fileName.c_str(), oflags, 0666);
    if (fd < 0)
        return AVERROR(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return AVERROR(err);
    }
    auto* file = new (std::nothrow) UnicodeFile{fd};
    auto* buffer = static_cast<unsigned char*>(av::av_malloc(kIoBufferSize));
    AVIOContext* io = nullptr;
    if (file && buffer)
        io = av::avio_alloc_context(buffer, kIoBufferSize, writing ? 1 : 0, file,
                                    reading ? ReadUnicodeFile : nullptr,
                                    writing ? WriteUnicodeFile : nullptr, SeekUnicodeFile);
    if (!io) {
        av::av_free(buffer);
        delete file;
        ::close(fd);
        return AVERROR(ENOMEM);
    }
    *pb = io;
    return 0;
}

// Flushes pending writes and frees an I/O context made by OpenUnicodeIO with
// its buffer and file. Returns the first write or close error, else 0.
int CloseUnicodeIO(AVIOContext** pb) {
    if (!*pb)
        return 0;
    AVIOContext* io = *pb;
    if (io->write_flag)
        av::avio_flush(io);
    int result = io->error < 0 ? io->error : 0;
    auto* file = static_cast<UnicodeFile*>(io->opaque);
    // The library may have replaced the buffer given at creation.
    av::av_freep(&io->buffer);
    av::avio_context_free(pb);
    if (::close(file->fd) != 0 && result == 0)
        result = AVERROR(errno);
    delete file;
    return result;
}

// The library's own openers, taken from a fresh context at registration.
// Nested opens of other names are handed to them.
std::atomic<decltype(AVFormatContext::io_open)> gLibraryIoOpen{nullptr};
std::atomic<decltype(AVFormatContext::io_close2)> gLibraryIoClose2{nullptr};
std::atomic<bool> gRegistered{false};

// Some formats open further files by name while they run (the MP4 muxer
// reads its own output back to move the index to the front, image sequences
// open one file per picture): names in the "unicode:utf8:" form are served
// here, all others by the library.
int UnicodeIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                  AVDictionary** options) {
    if (IsUnicodeUrl(url))
        return OpenUnicodeIO(UrlToFileName(url), flags, true, pb);
    const auto open = gLibraryIoOpen.load();
    return open ? open(s, pb, url, flags, options) : AVERROR_PROTOCOL_NOT_FOUND;
}

int UnicodeIoClose2(AVFormatContext* s, AVIOContext* pb) {
    if (IsUnicodeIO(pb))
        return CloseUnicodeIO(&pb);
    const auto close = gLibraryIoClose2.load();
    return close ? close(s, pb) : av::avio_closep(&pb);
}

void InstallOpeners(AVFormatContext* s) {
    s->io_open = UnicodeIoOpen;
    s->io_close2 = UnicodeIoClose2;
}

int Fail(std::string& errorMsg, const TPathFileName& fileName, int code) {
    if (code == AVERROR(EEXIST))
        errorMsg = fileName + ": File already exists";
    else
        errorMsg = ErrorText(fileName, code);
    return code;
}

// Names in the "unicode:utf8:" form are served only once the switch is on,
// as the library itself knows no protocol of that name.
int CheckRegistered(std::string& errorMsg, const TPathFileName& fileName) {
    if (UnicodeProtocolRegistered())
        return 0;
    return Fail(errorMsg, fileName, AVERROR_PROTOCOL_NOT_FOUND);
}

void IdentityOf(const struct stat& st, TFileIdentity& identity) {
    identity.Device = static_cast<uint64_t>(st.st_dev);
    identity.Inode = static_cast<uint64_t>(st.st_ino);
    identity.Size = static_cast<int64_t>(st.st_size);
    identity.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    identity.RegularFile = S_ISREG(st.st_mode);
}

// Makes sure the output file `path` may be written before it is opened: a
// file that is not there is created (and named in `claim.Created`), so that
// nothing that appears meanwhile is replaced; an existing one is taken when
// it is the reserved empty file, or left for the opener to truncate with
// Overwrite; anything else fails with AVERROR(EEXIST).
int ReserveOutputFile(const TPathFileName& path, TOutputClaim& claim) {
    claim.Created = {};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        struct stat st {};
        const bool known = ::fstat(fd, &st) == 0;
        ::close(fd);
        if (!known)
            return AVERROR(EIO);
        IdentityOf(st, claim.Created);
        return 0;
    }
    if (errno != EEXIST)
        return AVERROR(errno);
    TFileIdentity existing;
    if (IdentifyFile(path, existing) && existing.RegularFile && existing.Size == 0 &&
        existing.SameFile(claim.Reserved)) {
        claim.Created = existing;
        return 0;
    }
    return claim.Overwrite ? 0 : AVERROR(EEXIST);
}

// The error code of a name that FileNameToUrl refuses.
int RefusedNameCode(const TPathFileName& name) {
    return name.find('\0') != TPathFileName::npos ? AVERROR(EINVAL) : AVERROR(ENAMETOOLONG);
}

} // namespace

bool NeedsUnicodeName(const TPathFileName& Name) {
    const size_t colon = Name.find(':');
    if (colon != TPathFileName::npos) {
        const std::string key = ":" + Name.substr(0, colon) + ":";
        if (std::string_view(UnicodeProtocolList).find(key) != std::string_view::npos)
            return false;
    }
    return !IsPlainAscii(Name) || ReadsAsProtocol(Name);
}

bool FileNameToUrl(const TPathFileName& Name, std::string& Url, std::string& ErrorMsg) {
    Url.clear();
    if (Name.find('\0') != TPathFileName::npos) {
        ErrorMsg = "File name contains a zero byte";
        return false;
    }
    std::string text = NeedsUnicodeName(Name) ? kUnicodeUrlPrefix + Name : Name;
    if (text.size() > kMaxUrlLength) {
        ErrorMsg = Name + ": File name is too long (" + std::to_string(text.size()) +
                   " bytes, at most " + std::to_string(kMaxUrlLength) + ")";
        return false;
    }
    Url = std::move(text);
    return true;
}

bool IsUnicodeUrl(const char* Text) {
    return Text && std::strlen(Text) > kUnicodeUrlPrefixLength &&
           std::memcmp(Text, kUnicodeUrlPrefix, kUnicodeUrlPrefixLength) == 0;
}

TPathFileName UrlToFileName(const std::string& Text) {
    // The text is UTF-8 already, as file names are on this system.
    std::string name = Text;
    DropThroughColon(name);
    DropThroughColon(name);
    return name;
}

TPathFileName ContextFileName(const char* Text) {
    if (!Text)
        return {};
    return IsUnicodeUrl(Text) ? UrlToFileName(Text) : TPathFileName(Text);
}

bool RegisterUnicodeProtocol() {
    assert(av::avformat_alloc_context && av::avformat_free_context);
    AVFormatContext* fresh = av::avformat_alloc_context();
    if (!fresh)
        return false;
    gLibraryIoOpen.store(fresh->io_open);
    gLibraryIoClose2.store(fresh->io_close2);
    av::avformat_free_context(fresh);
    return !gRegistered.exchange(true);
}

bool UnicodeProtocolRegistered() {
    return gRegistered.load();
}

int OpenMediaInput(AVFormatContext** Context, const TPathFileName& FileName,
                   const AVInputFormat* Format, AVDictionary** Options, std::string& ErrorMsg) {
    auto discard = [&](int code) {
        av::avformat_free_context(*Context);
        *Context = nullptr;
        return code;
    };
    std::string url;
    if (!FileNameToUrl(FileName, url, ErrorMsg))
        return discard(RefusedNameCode(FileName));
    AVIOContext* io = nullptr;
    if (IsUnicodeUrl(url.c_str())) {
        if (int ret = CheckRegistered(ErrorMsg, FileName); ret < 0)
            return discard(ret);
        if (!*Context && !(*Context = av::avformat_alloc_context()))
            return Fail(ErrorMsg, FileName, AVERROR(ENOMEM));
        if (int ret = OpenUnicodeIO(UrlToFileName(url), AVIO_FLAG_READ, false, &io); ret < 0)
            return discard(Fail(ErrorMsg, FileName, ret));
        (*Context)->pb = io;
        (*Context)->flags |= AVFMT_FLAG_CUSTOM_IO;
        InstallOpeners(*Context);
    }
    // On failure the library frees the context, but never a custom I/O.
    const int ret = av::avformat_open_input(Context, url.c_str(), Format, Options);
    if (ret < 0) {
        CloseUnicodeIO(&io);
        return Fail(ErrorMsg, FileName, ret);
    }
    return 0;
}

void CloseMediaInput(AVFormatContext** Context) {
    if (!Context || !*Context)
        return;
    AVFormatContext* s = *Context;
    AVIOContext* io = (s->flags & AVFMT_FLAG_CUSTOM_IO) && IsUnicodeIO(s->pb) ? s->pb : nullptr;
    av::avformat_close_input(Context);
    CloseUnicodeIO(&io);
}

bool IdentifyFile(const TPathFileName& path, TFileIdentity& identity) {
    identity = {};
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    IdentityOf(st, identity);
    return true;
}

TPathFileName LocalFilePath(const TPathFileName& fileName) {
    std::string url, error;
    if (!FileNameToUrl(fileName, url, error))
        return {};
    if (IsUnicodeUrl(url.c_str()))
        return UrlToFileName(url);
    const char* protocol = av::avio_find_protocol_name(url.c_str());
    if (!protocol || std::strcmp(protocol, "file") != 0)
        return {};
    if (url.rfind("file:", 0) == 0)
        url.erase(0, 5);
    return url;
}

bool RemoveCreatedFile(const TPathFileName& fileName, const TFileIdentity& created,
                       bool evenWhenFilled) {
    if (!created.Valid() || fileName.empty())
        return false;
    // lstat: a link put in the file's place is not the file.
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    TFileIdentity now;
    IdentityOf(st, now);
    if (!now.SameFile(created) || (!evenWhenFilled && now.Size != 0))
        return false;
    return ::unlink(fileName.c_str()) == 0;
}

int OpenMediaOutput(AVFormatContext* Context, const TPathFileName& FileName, bool Overwrite,
                    std::string& ErrorMsg) {
    TOutputClaim claim;
    claim.Overwrite = Overwrite;
    return OpenMediaOutput(Context, FileName, claim, ErrorMsg);
}

int OpenMediaOutput(AVFormatContext* Context, const TPathFileName& FileName, TOutputClaim& Claim,
                    std::string& ErrorMsg) {
    Claim.Created = {};
    if (!Context || !Context->oformat)
        return Fail(ErrorMsg, FileName, AVERROR(EINVAL));
    std::string url;
    if (!FileNameToUrl(FileName, url, ErrorMsg))
        return RefusedNameCode(FileName);
    char* stored = av::av_strdup(url.c_str());
    if (!stored)
        return Fail(ErrorMsg, FileName, AVERROR(ENOMEM));
    av::av_free(Context->url);
    Context->url = stored;

    const bool unicode = IsUnicodeUrl(url.c_str());
    if (unicode) {
        if (int ret = CheckRegistered(ErrorMsg, FileName); ret < 0)
            return ret;
        InstallOpeners(Context);
    }
    if (Context->oformat->flags & AVFMT_NOFILE)
        return 0;
    const TPathFileName path = LocalFilePath(FileName);
    if (!path.empty())
        if (int ret = ReserveOutputFile(path, Claim); ret < 0)
            return Fail(ErrorMsg, FileName, ret);
    int ret = 0;
    if (unicode) {
        ret = OpenUnicodeIO(path, AVIO_FLAG_WRITE, true, &Context->pb);
        if (ret >= 0)
            Context->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else {
        ret = av::avio_open2(&Context->pb, url.c_str(), AVIO_FLAG_WRITE,
                             &Context->interrupt_callback, nullptr);
    }
    if (ret < 0) {
        RemoveCreatedFile(path, Claim.Created, false);
        Claim.Created = {};
        return Fail(ErrorMsg, FileName, ret);
    }
    return 0;
}

int CloseMediaOutput(AVFormatContext** Context) {
    if (!Context || !*Context)
        return 0;
    AVFormatContext* s = *Context;
    int result = 0;
    if (s->pb) {
        if ((s->flags & AVFMT_FLAG_CUSTOM_IO) && IsUnicodeIO(s->pb))
            result = CloseUnicodeIO(&s->pb);
        else if (!(s->flags & AVFMT_FLAG_CUSTOM_IO) &&
                 !(s->oformat && (s->oformat->flags & AVFMT_NOFILE)))
            result = av::avio_closep(&s->pb);
    }
    av::avformat_free_context(s);
    *Context = nullptr;
    return result;
}
