// File names of any form for the media libraries.
//
// The libraries read a file name as a URL: "a:b.mp4" names protocol "a", and
// the name is limited to what their own file protocol accepts. A file name
// that is not plain ASCII, or a relative one whose first segment would be
// read as a protocol, is therefore handed to them in the form
// "unicode:utf8:" + the UTF-8 name. The libraries have no protocol of that
// name: the openers below open such files themselves and give the library a
// custom I/O context. Every opener of a media file (probe, engine input and
// output, player) goes through OpenMediaInput / OpenMediaOutput and the
// matching close, so no caller deals with the prefix.
//
// The name functions are pure and safe from any thread; every conversion
// returns its own string.
#pragma once

#include "types.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct AVDictionary;
struct AVFormatContext;
struct AVInputFormat;

// Prefix of the library form of a name that the libraries cannot take as is.
inline constexpr char kUnicodeUrlPrefix[] = "unicode:utf8:";
inline constexpr size_t kUnicodeUrlPrefixLength = sizeof(kUnicodeUrlPrefix) - 1;

// Protocols whose addresses pass unchanged even with non-ASCII characters.
inline constexpr char UnicodeProtocolList[] = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";

// Longest library form of a name, in bytes.
inline constexpr size_t kMaxUrlLength = 2047;

// True when `Name` has to take the "unicode:utf8:" form.
bool NeedsUnicodeName(const TPathFileName& Name);

// The library form of `Name`: the name itself when the library can take it,
// else "unicode:utf8:" + Name. Fails, with a message in `ErrorMsg`, when the
// result is longer than kMaxUrlLength bytes (the openers below then return
// AVERROR(ENAMETOOLONG)) or the name holds a zero byte (AVERROR(EINVAL)).
[[nodiscard]] bool FileNameToUrl(const TPathFileName& Name, std::string& Url,
                                 std::string& ErrorMsg);

// At least one byte after a leading "unicode:utf8:". Null is false.
bool IsUnicodeUrl(const char* Text);

// The file name inside a "unicode:utf8:" text: everything after its second ":".
TPathFileName UrlToFileName(const std::string& Text);

// The file name behind a library name (a format context's `url`): decoded
// when in the "unicode:utf8:" form, else unchanged. Null gives "".
TPathFileName ContextFileName(const char* Text);

// Switches the "unicode:utf8:" openers on for the process. Needs avformat;
// the loader calls it whenever avformat is bound. Repeating it is harmless
// (it refreshes the library's own openers that nested opens fall back on);
// returns true only for the call that switched it on.
bool RegisterUnicodeProtocol();
bool UnicodeProtocolRegistered();

// ---- opening and closing media files (need avformat) ----

// Opens `FileName` for demuxing, like avformat_open_input: `*Context` may be
// null or a context from avformat_alloc_context that the caller prepared;
// `Format` forces a demuxer (may be null); `Options` as for
// avformat_open_input (may be null). Returns 0, or a negative library error
// with `ErrorMsg` set to the user-visible reason; on failure `*Context` is
// freed and null. Close with CloseMediaInput.
int OpenMediaInput(AVFormatContext** Context, const TPathFileName& FileName,
                   const AVInputFormat* Format, AVDictionary** Options, std::string& ErrorMsg);

// Closes an input opened by OpenMediaInput, with the file and I/O behind it;
// `*Context` becomes null. Null is ignored.
void CloseMediaInput(AVFormatContext** Context);

// The file behind a name as the file system knows it: which file it is and
// the size and modification time it had when it was looked at.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = -1;      // bytes; -1: nothing was looked at
    int64_t ModifiedNs = 0; // modification time, nanoseconds since 1970
    bool RegularFile = false;

    bool Valid() const { return Size >= 0; }
    // The same file (device and inode), whatever name reached it.
    bool SameFile(const TFileIdentity& other) const {
        return Valid() && other.Valid() && Device == other.Device && Inode == other.Inode;
    }
    // The same file with the same size and modification time.
    bool Unchanged(const TFileIdentity& other) const {
        return SameFile(other) && Size == other.Size && ModifiedNs == other.ModifiedNs;
    }
};

// Looks at the file `path` names, following symbolic links; false (and an
// invalid identity) when there is none or it cannot be looked at.
bool IdentifyFile(const TPathFileName& path, TFileIdentity& identity);

// The local file behind a media name: the name itself for a plain path, the
// path of a "file:" or "unicode:utf8:" name; empty for names of every other
// protocol ("pipe:", "rtp://..."). Needs avformat for plain names.
TPathFileName LocalFilePath(const TPathFileName& fileName);

// How OpenMediaOutput may treat a file that is already there, and what it
// tells about the file it opened.
struct TOutputClaim {
    bool Overwrite = false; // an existing file may be truncated and written
    // A file that this program created earlier for the same output and may
    // take again while it is the same file and still empty.
    TFileIdentity Reserved;
    // Out: the file the open created, or took back as reserved; invalid when
    // it wrote into a file that was there before (or the name is no file).
    TFileIdentity Created;
};

// Stores the library form of `FileName` in the output context's `url` and,
// unless the muxer writes no file (AVFMT_NOFILE), opens its I/O for writing.
// An existing file is replaced only when `Claim.Overwrite` is true (or it
// is the empty file `Claim.Reserved` names); otherwise the open fails with
// AVERROR(EEXIST) and the file is left alone (muxers that write files of
// their own, such as image sequences, are not checked; nor are addresses of
// other protocols). `Claim.Created` says whether this open created the
// file. Returns 0, or a negative library error with `ErrorMsg` set. Close
// with CloseMediaOutput, after av_write_trailer.
int OpenMediaOutput(AVFormatContext* Context, const TPathFileName& FileName, TOutputClaim& Claim,
                    std::string& ErrorMsg);
// The same without a claim record: `Overwrite` as above.
int OpenMediaOutput(AVFormatContext* Context, const TPathFileName& FileName, bool Overwrite,
                    std::string& ErrorMsg);
// Deletes `created`, the file an output open created, when the name still
// leads to that same regular file and `evenWhenFilled` or it is empty.
// Anything else found at the name (another file, a pipe, a device) stays.
bool RemoveCreatedFile(const TPathFileName& fileName, const TFileIdentity& created,
                       bool evenWhenFilled);

// Flushes and closes the output's I/O and frees the context; `*Context`
// becomes null. Returns 0, or the error of the last writes. Null is ignored.
int CloseMediaOutput(AVFormatContext** Context);
