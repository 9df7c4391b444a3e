// Small stateless helpers shared by the media components: paths and files,
// texts for sizes, durations, dates and error codes, codec and media-type
// names, and a whole-file reader.
#pragma once

#include "types.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

struct AVCodecContext;
struct AVDictionary;

// ---- paths and files (separator "/") ----

// The name up to and including its last "/"; empty when there is none.
TPathFileName FolderPart(const TPathFileName& name);
// The rest of the name after FolderPart.
TPathFileName FilePart(const TPathFileName& name);
// The name with "/" appended unless it already ends with one.
TPathFileName IncludeTrailingDelimiter(const TPathFileName& name);
// The name exists and is not a folder.
bool FileExists(const TPathFileName& name);
// Size of an existing file, -1 when it does not exist or cannot be examined.
int64_t FileSizeOf(const TPathFileName& name);
TPathFileName GetCurrentDir();
bool SetCurrentDir(const TPathFileName& folder);
// The folder of the running program, with a trailing "/".
TPathFileName ProgramFolder();
// Value of an environment variable, empty when unset.
std::string GetEnvVar(const std::string& name);

// Reads a whole file into a library-allocated buffer followed by one zero
// byte (release with av_free). `size` counts the bytes read plus that zero.
// Returns 0, -1 when the file cannot be opened, AVERROR(ENOMEM) when the
// buffer cannot be allocated. Needs avutil.
int ReadWholeFile(const TPathFileName& fileName, uint8_t*& buffer, int64_t& size);

// ---- texts ----

// Returns the part of `s` before the first `delimiter` (or all of `s` when
// there is none); with `remove`, `s` keeps only what follows the delimiter
// (or becomes empty).
std::string SplitAtDelimiter(std::string& s, const std::string& delimiter, bool remove);

// `s` without blanks, tabs and line ends (CR, LF) at both ends.
std::string Trim(std::string_view s);

inline bool IsPrintable(uint8_t c) {
    return c >= 32 && c <= 126;
}

// "1.50 KB", "2.00 MB", "1.00 GB", "12 Byte".
std::string FormatFileSize(int64_t bytes);

// "hh:mm:ss.zzz" (hours not wrapped), "N/A" for the no-time value.
std::string FormatDuration(int64_t microseconds);

// Days since 1899-12-30 (whole part) and the fraction of the day, local time
// with the standard-time offset and no daylight-saving correction.
double UnixTimeToLocal(int64_t seconds);

// Formats a date-time in days since 1899-12-30. Codes: yyyy, yy, mm, dd, hh,
// nn (minutes), ss, zzz (milliseconds); anything else is copied.
std::string DateTimeToString(const std::string& format, double dateTime);

// `s` with the ASCII letters A-Z turned into a-z.
std::string LowerCase(std::string_view s);

// printf-style formatting into a string of any length.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatText(const char* format, va_list args);

// Name + ": " + the text of a library error code. A code without a text of
// its own reads "Error number N occurred", followed by the system's (or the
// library's) description in parentheses when there is one.
std::string ErrorText(const std::string& name, int code);
// The system's description of a negative system error number (-21: "Is a
// directory"), or the library's of one of its own codes; "" when neither
// has one.
std::string SystemErrorDescription(int code);

// "Video", "Audio", "Data", "Subtitle", "Attachment" or "Unknown".
std::string MediaTypeName(int type);

// Value of the first entry named `key` (any letter case), or `def`. Needs avutil.
std::string MetadataValue(const AVDictionary* metadata, const std::string& key,
                          const std::string& def);

// "name(long name)" of the encoder or decoder for the context's codec, or a
// fall-back built from the codec tag. Needs avcodec.
std::string CodecDescription(const AVCodecContext* context, bool encoder);

// Whether an open encoder that has not had a single picture can neither be
// drained nor closed: the SVT-AV1 library then waits for ever.
bool EncoderHangsUnfed(const AVCodecContext* encoder);
// Readies such an encoder, opened and never given a picture, for closing:
// it gets one blank picture and is drained, the packets thrown away. Any
// other encoder is left alone. Needs avcodec and avutil.
void ReadyUnfedEncoderForClose(AVCodecContext* encoder);
