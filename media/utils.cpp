/*
 * Wraps POSIX file and path calls, C formatting and a few FFmpeg library entry points in small
 * free functions that share no state. Paths are split at the last "/", and files are examined with
 * stat. Text is built with snprintf into fixed buffers, or, in FormatText, into a string sized by
 * a first measuring pass. Dates travel as days since 1899-12-30: UnixTimeToLocal produces them and
 * DateTimeToString reads them back. ErrorText falls back on SystemErrorDescription, and
 * ReadyUnfedEncoderForClose acts only on encoders that EncoderHangsUnfed picks out.
 */
#include "utils.h"

#include "ffapi.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// For "/a/b.txt" this gives "/a/" and FilePart gives "b.txt". For "b.txt", with no "/", this gives
// "" and FilePart gives the whole name, so the two parts always join back into the name.
TPathFileName FolderPart(const TPathFileName& name) {
    const size_t pos = name.rfind('/');
    return pos == TPathFileName::npos ? TPathFileName() : name.substr(0, pos + 1);
}

TPathFileName FilePart(const TPathFileName& name) {
    const size_t pos = name.rfind('/');
    return pos == TPathFileName::npos ? name : name.substr(pos + 1);
}

// An empty name becomes "/", the root, not the current folder.
TPathFileName IncludeTrailingDelimiter(const TPathFileName& name) {
    if (!name.empty() && name.back() == '/')
        return name;
    return name + '/';
}

// stat follows symbolic links, so a link counts when its target is a file, and a broken link does
// not.
bool FileExists(const TPathFileName& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int64_t FileSizeOf(const TPathFileName& name) {
    struct stat st {};
    if (name.empty() || ::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

TPathFileName GetCurrentDir() {
    // With a null buffer and size 0, getcwd allocates a buffer of the needed length, which has to
    // go back through free rather than delete.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return {};
    TPathFileName result(cwd);
    free(cwd);
    return result;
}

bool SetCurrentDir(const TPathFileName& folder) {
    return chdir(folder.c_str()) == 0;
}

TPathFileName ProgramFolder() {
    char path[PATH_MAX];
    // readlink does not terminate what it writes, so one byte is kept back and the zero is set by
    // hand below. On failure the program falls back to the current folder.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "./";
    path[n] = '\0';
    const TPathFileName exe(path);
    // Keeps the trailing "/". If the link target had no "/", rfind gives npos, npos + 1 wraps to
    // 0, and the result is empty.
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string GetEnvVar(const std::string& name) {
    const char* value = getenv(name.c_str());
    return value ? value : "";
}

int ReadWholeFile(const TPathFileName& fileName, uint8_t*& buffer, int64_t& size) {
    buffer = nullptr;
    size = 0;
    FILE* f = fopen(fileName.c_str(), "rb");
    if (!f)
        return -1;
    int result = 0;
    // The length comes from seeking to the end, so a stream that cannot seek fails with -1 before
    // anything is allocated.
    if (fseeko(f, 0, SEEK_END) != 0) {
        fclose(f);
        return -1;
    }
    const off_t length = ftello(f);
    fseeko(f, 0, SEEK_SET);
    if (length < 0) {
        fclose(f);
        return -1;
    }
    // One extra byte makes room for the terminating zero, so the buffer can also be read as a C
    // string. An empty file still gets a one-byte buffer and size 1.
    buffer = static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(length) + 1));
    if (!buffer) {
        result = AVERROR(ENOMEM);
    } else {
        // If fewer bytes arrive than the length promised, the zero goes right after the last byte
        // read, and size follows the real count.
        const size_t read = fread(buffer, 1, static_cast<size_t>(length), f);
        buffer[read] = 0;
        size = static_cast<int64_t>(read) + 1;
    }
    fclose(f);
    return result;
}

std::string SplitAtDelimiter(std::string& s, const std::string& delimiter, bool remove) {
    // An empty delimiter counts as not found, so the whole string is returned instead of an empty
    // head.
    const size_t pos = delimiter.empty() ? std::string::npos : s.find(delimiter);
    if (pos == std::string::npos) {
        std::string head = s;
        if (remove)
            s.clear();
        return head;
    }
    // Example: s = "a,b,c" with "," and remove gives "a", and s becomes "b,c". A later call gives
    // "b", then "c" with s emptied.
    std::string head = s.substr(0, pos);
    if (remove)
        s.erase(0, pos + delimiter.size());
    return head;
}

std::string FormatFileSize(int64_t bytes) {
    char buf[64];
    // Each threshold is strict, so exactly 1024 reads "1024 Byte" while 1536 reads "1.50 KB".
    if (bytes > 1073741824)
        snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
    else if (bytes > 1048576)
        snprintf(buf, sizeof buf, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
    else if (bytes > 1024)
        snprintf(buf, sizeof buf, "%.2f KB", static_cast<double>(bytes) / 1024.0);
    else
        snprintf(buf, sizeof buf, "%lld Byte", static_cast<long long>(bytes));
    return buf;
}

std::string FormatDuration(int64_t microseconds) {
    if (microseconds == kNoTime)
        return "N/A";
    // Example: 3723456789 µs gives 3723 s, so 1 hour, 2 minutes and 3 seconds, plus 456789 µs cut
    // to 456 ms, printed as "01:02:03.456". Precision .2 on an integer pads with zeros to at least
    // two digits.
    const int64_t seconds = microseconds / 1000000;
    const long long hours = seconds / 60 / 60;
    const long long minutes = (seconds / 60) % 60;
    const long long secs = seconds % 60;
    const long long millis = (microseconds % 1000000) * 1000 / 1000000;
    char buf[64];
    snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld.%.3lld", hours, minutes, secs, millis);
    return buf;
}

double UnixTimeToLocal(int64_t seconds) {
    tzset();
    // `timezone` is seconds west of UTC for standard time.
    const double offsetDays = -static_cast<double>(timezone) / 60.0 / 1440.0;
    // 25569 is the day count from 1899-12-30 to 1970-01-01. Example: seconds 0 with timezone -3600
    // (one hour east of UTC) gives 25569 + 3600/86400 = 25569.0417.
    return static_cast<double>(seconds) / 86400.0 + 25569.0 + offsetDays;
}

std::string DateTimeToString(const std::string& format, double dateTime) {
    // Days since 1899-12-30 to a broken-down time, without any zone.
    const int64_t totalMillis = static_cast<int64_t>((dateTime - 25569.0) * 86400000.0 +
                                                     (dateTime >= 25569.0 ? 0.5 : -0.5));
    int64_t secs = totalMillis / 1000;
    int64_t millis = totalMillis % 1000;
    // Integer division truncates toward zero, so a negative remainder is moved into range.
    // Example: -1 ms gives secs 0 and millis -1, which becomes secs -1 and millis 999, that is
    // 1969-12-31 23:59:59.999.
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    const time_t t = static_cast<time_t>(secs);
    struct tm tmv {};
    // gmtime_r applies no zone, because any local offset is already inside the day count.
    gmtime_r(&t, &tmv);

    std::string out;
    char buf[16];
    auto put = [&](const char* fmt, int value) {
        snprintf(buf, sizeof buf, fmt, value);
        out += buf;
    };
    for (size_t i = 0; i < format.size();) {
        auto at = [&](const char* code) { return format.compare(i, strlen(code), code) == 0; };
        // "yyyy" must be tried before "yy", or a four-digit year would print as two two-digit
        // years. "mm" always means month, and minutes use "nn".
        if (at("yyyy")) {
            put("%04d", tmv.tm_year + 1900);
            i += 4;
        } else if (at("yy")) {
            put("%02d", (tmv.tm_year + 1900) % 100);
            i += 2;
        } else if (at("mm")) {
            put("%02d", tmv.tm_mon + 1);
            i += 2;
        } else if (at("dd")) {
            put("%02d", tmv.tm_mday);
            i += 2;
        } else if (at("hh")) {
            put("%02d", tmv.tm_hour);
            i += 2;
        } else if (at("nn")) {
            put("%02d", tmv.tm_min);
            i += 2;
        } else if (at("ss")) {
            put("%02d", tmv.tm_sec);
            i += 2;
        } else if (at("zzz")) {
            put("%03d", static_cast<int>(millis));
            i += 3;
        } else {
            // Any other character, including a single letter of a code such as a lone "y", is
            // copied unchanged.
            out += format[i++];
        }
    }
    return out;
}

std::string VFormatText(const char* format, va_list args) {
    va_list copy;
    // vsnprintf uses up a va_list, so the measuring pass works on a copy and the original stays
    // fresh for the real write.
    va_copy(copy, args);
    const int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormatText(format, args);
    va_end(args);
    return text;
}

std::string ErrorText(const std::string& name, int code) {
    const char* text = nullptr;
    switch (code) {
    case AVERROR_PATCHWELCOME:
        text = "Not yet implemented in FFmpeg";
        break;
    case AVERROR_PROTOCOL_NOT_FOUND:
        text = "Unsupported network protocol";
        break;
    case AVERROR_DEMUXER_NOT_FOUND:
        text = "Unknown format";
        break;
    case AVERROR(EDOM):
        text = "Number syntax expected in filename";
        break;
    case AVERROR_EOF:
        text = "End of file";
        break;
    // EINVAL and the library's invalid-data code share one text.
    case AVERROR(EINVAL):
    case AVERROR_INVALIDDATA:
        text = "Invalid data found when processing input";
        break;
    case AVERROR(ENOMEM):
        text = "Not enough memory";
        break;
    case AVERROR(EIO):
        text = "I/O error";
        break;
    case AVERROR(ENOENT):
        text = "No such file or directory";
        break;
    default:
        break;
    }
    if (text)
        return name + ": " + text;
    char buf[64];
    snprintf(buf, sizeof buf, "Error number %d occurred", code);
    // Unknown codes get the raw number, and a description is added only when one of the two
    // sources has one.
    const std::string detail = SystemErrorDescription(code);
    return name + ": " + buf + (detail.empty() ? "" : " (" + detail + ")");
}

std::string SystemErrorDescription(int code) {
    // Negative values above -4096 are read as negated system error numbers. Anything else goes to
    // the library's own table.
    if (code < 0 && code > -4096) {
        // A system error number: the system's own words for it.
        const char* text = std::strerror(-code);
        // The generic text that strerror returns for numbers it does not know is treated as no
        // description.
        if (text && std::strncmp(text, "Unknown error", 13) != 0)
            return text;
        return {};
    }
    char text[128] = {};
    // av_strerror is reached through a pointer, which is tested first, so this works when the
    // library is not loaded.
    if (av::av_strerror && av::av_strerror(code, text, sizeof text) == 0)
        return text;
    return {};
}

std::string MediaTypeName(int type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "Video";
    case AVMEDIA_TYPE_AUDIO:
        return "Audio";
    case AVMEDIA_TYPE_DATA:
        return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
        return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "Attachment";
    default:
        return "Unknown";
    }
}

std::string MetadataValue(const AVDictionary* metadata, const std::string& key,
                          const std::string& def) {
    if (!metadata)
        return def;
    // Without AV_DICT_MATCH_CASE the library compares keys in any letter case.
    const AVDictionaryEntry* entry = av::av_dict_get(metadata, key.c_str(), nullptr, 0);
    // A missing dictionary, a missing key and an entry without a value all give def.
    return entry && entry->value ? entry->value : def;
}

std::string Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    // Example: "  ab \n" gives b = 2 and e = 3, so the result is "ab". Blanks inside the text are
    // kept.
    return std::string(s.substr(b, e - b + 1));
}

std::string CodecDescription(const AVCodecContext* context, bool encoder) {
    const AVCodec* codec = encoder ? av::avcodec_find_encoder(context->codec_id)
                                   : av::avcodec_find_decoder(context->codec_id);
    if (codec) {
        // The trimmed long name only decides whether one exists: a long name made only of blanks
        // counts as absent, but a real one is printed as stored.
        const std::string longName = codec->long_name ? Trim(codec->long_name) : std::string();
        if (longName.empty())
            return codec->name;
        return std::string(codec->name) + "(" + codec->long_name + ")";
    }
    if (context->codec_id == AV_CODEC_ID_MPEG2TS)
        return "mpeg2ts";
    const unsigned tag = context->codec_tag;
    // The tag is split low byte first, so its bytes print in memory order. Example: tag 0x64636261
    // gives "abcd / 0x64636261", and a tag with any byte outside 32..126 prints only as hex.
    const uint8_t c[4] = {static_cast<uint8_t>(tag & 0xFF), static_cast<uint8_t>((tag >> 8) & 0xFF),
                          static_cast<uint8_t>((tag >> 16) & 0xFF),
                          static_cast<uint8_t>((tag >> 24) & 0xFF)};
    char buf[64];
    if (IsPrintable(c[0]) && IsPrintable(c[1]) && IsPrintable(c[2]) && IsPrintable(c[3]))
        snprintf(buf, sizeof buf, "%c%c%c%c / 0x%04X", c[0], c[1], c[2], c[3], tag);
    else
        snprintf(buf, sizeof buf, "0x%04x", tag);
    return buf;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    // Only A-Z change, with no locale involved, so bytes of multibyte characters pass through
    // untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EncoderHangsUnfed(const AVCodecContext* encoder) {
    // Each pointer is tested in turn, so a null context or a context with no codec gives false.
    return encoder && encoder->codec && encoder->codec->type == AVMEDIA_TYPE_VIDEO &&
           std::strcmp(encoder->codec->name, "libsvtav1") == 0;
}

void ReadyUnfedEncoderForClose(AVCodecContext* encoder) {
    if (!EncoderHangsUnfed(encoder) || !av::avcodec_is_open(encoder))
        return;
    AVFrame* picture = av::av_frame_alloc();
    AVPacket* packet = av::av_packet_alloc();
    if (picture && packet) {
        picture->format = encoder->pix_fmt;
        picture->width = encoder->width;
        picture->height = encoder->height;
        picture->pts = 0;
        // The frame stores line sizes as int, but the fill function takes ptrdiff_t, hence the
        // copy.
        ptrdiff_t lines[4] = {};
        if (av::av_frame_get_buffer(picture, 0) >= 0) {
            for (int i = 0; i < 4; ++i)
                lines[i] = picture->linesize[i];
            // AVCOL_RANGE_MPEG asks for limited-range black.
            av::av_image_fill_black(picture->data, lines, encoder->pix_fmt, AVCOL_RANGE_MPEG,
                                    encoder->width, encoder->height);
            // The blank picture is sent first and then the null frame, which starts draining.
            // Every packet is received and dropped, so no output from this picture reaches a file.
            if (av::avcodec_send_frame(encoder, picture) >= 0 &&
                av::avcodec_send_frame(encoder, nullptr) >= 0)
                while (av::avcodec_receive_packet(encoder, packet) >= 0)
                    av::av_packet_unref(packet);
        }
    }
    // Both free calls accept pointers left null by a failed allocation, so this runs on every
    // path.
    av::av_packet_free(&packet);
    av::av_frame_free(&picture);
}
