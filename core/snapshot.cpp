/*
 * Turns the picture on screen into snapshot files. ReadSnapshotChoice reads which sizes and
 * formats the settings ask for. SaveSnapshots walks the four fixed names in order, encodes each
 * wanted one in memory with EncodeBmp or EncodeJpeg, and hands the bytes to WriteFileAtomically.
 * Both JPEG paths use the bitmap's 24-bit BGR byte order, so rows move between bitmap and codec
 * without conversion.
 */
#include "snapshot.h"

#include "globalobject.h"
#include "utils.h"

#include <jpeglib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Only a stored value of exactly 1 switches an option on; 0, 2 or any other number reads as off.
// The JPEG quality is taken as stored and is only clamped later, in EncodeJpeg.
TSnapshotChoice ReadSnapshotChoice(const TIniFile& settings) {
    TSnapshotChoice choice;
    choice.FullSize = settings.ReadInteger(kSettingsSection, "snapFullSize", 1) == 1;
    choice.SmallSize = settings.ReadInteger(kSettingsSection, "snapSmallSize", 1) == 1;
    choice.Bmp = settings.ReadInteger(kSettingsSection, "snapBmp", 1) == 1;
    choice.Jpg = settings.ReadInteger(kSettingsSection, "snapJpg", 1) == 1;
    choice.JpegQuality = settings.ReadInteger(kSettingsSection, "jpgCmp", 30);
    return choice;
}

namespace {

// Little-endian, as BMP headers need: Put16(out, 0x1234) appends 0x34 then 0x12, and bits above
// the low 16 are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(value & 0xFF);
    out.push_back((value >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// libjpeg reports fatal errors through a callback that must not return.
struct TJpegError {
    // Manager comes first because libjpeg only holds a pointer to it in err, and OnJpegError casts
    // that pointer back to the whole struct.
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// Installed as error_exit: stores libjpeg's text of the error in Message and jumps back to the
// setjmp in EncodeJpeg or DecodeJpeg, which clean up and report it.
void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    info->err->format_message(info, error->Message);
    std::longjmp(error->Jump, 1);
}

} // namespace

std::vector<uint8_t> EncodeBmp(const TBitmap& bitmap) {
    // The bitmap's rows already have the file's layout (BGR, padded to 4
    // bytes); the file stores them bottom-up.
    const uint32_t rowBytes = static_cast<uint32_t>(bitmap.RowBytes());
    // The 54 header bytes are the 14-byte file header plus the 40-byte info header. Example: width
    // 3 with RowBytes 12 and height 2 gives imageBytes 24 and a file size of 78.
    const uint32_t imageBytes = rowBytes * static_cast<uint32_t>(bitmap.Height());
    std::vector<uint8_t> out;
    out.reserve(54 + imageBytes);
    out.push_back('B');
    out.push_back('M');
    Put32(out, 54 + imageBytes);
    Put32(out, 0);
    Put32(out, 54);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(bitmap.Width()));
    Put32(out, static_cast<uint32_t>(bitmap.Height()));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0); // no compression
    Put32(out, imageBytes);
    Put32(out, 2835); // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    for (int y = bitmap.Height() - 1; y >= 0; --y)
        out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + rowBytes);
    return out;
}

std::vector<uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality) {
    if (bitmap.Empty())
        throw std::runtime_error("Cannot encode an empty picture");
    jpeg_compress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // setjmp must be armed before the first libjpeg call that can fail. Any later error lands
    // here, where the compressor and any buffer jpeg_mem_dest has allocated are released before
    // the exception leaves.
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw std::runtime_error(std::string("JPEG encoding failed: ") + error.Message);
    }
    jpeg_create_compress(&info);
    // libjpeg allocates and grows buffer itself and sets size as compression finishes, so the
    // buffer is released with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR; // the bitmap's own byte order
    jpeg_set_defaults(&info);
    // Out-of-range settings are pulled in: 0 becomes 1 and 150 becomes 100.
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bitmap.ScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

bool DecodeJpeg(const std::vector<uint8_t>& data, TBitmap& bitmap) {
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = OnJpegError;
    // Any libjpeg error lands here, such as empty data or data that is not a JPEG. If the error
    // comes after SetSize, the bitmap keeps its new size and whatever rows were already read.
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    bitmap.SetSize(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = bitmap.ScanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data) {
    // The temporary file sits beside the target, so the final rename stays on one filesystem and
    // replaces the old file in one step. mkstemp fills in the six X characters in place.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        throw std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(errno));
    size_t done = 0;
    int failure = 0;
    // write may store fewer bytes than asked or be interrupted, so the loop resumes at done and
    // retries on EINTR. Empty data writes nothing and still yields an empty file.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A snapshot is an ordinary user file: readable by others like the
    // files the user saves elsewhere (mkstemp creates it private).
    if (!failure && fchmod(fd, 0644) != 0)
        failure = errno;
    // close runs even after an earlier failure, and only the first error is kept for the message.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && std::rename(temp.c_str(), path.c_str()) != 0)
        failure = errno;
    // The temporary file is removed on any failure; a file already at path is untouched because
    // the rename did not happen.
    if (failure) {
        std::remove(temp.c_str());
        throw std::runtime_error("Cannot write \"" + path + "\": " + std::strerror(failure));
    }
}

std::vector<std::string> SaveSnapshots(const TBitmap& full, const TBitmap& small,
                                       std::string folder, const TSnapshotChoice& choice) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    struct TFile {
        bool Wanted;
        const TBitmap* Picture;
        bool Jpeg;
        const char* Name;
    };
    // Both BMPs come before both JPEGs. A throw from an encoder or from WriteFileAtomically stops
    // the loop, so later entries are not written while earlier files stay.
    const TFile files[] = {
        {choice.FullSize && choice.Bmp, &full, false, kSnapshotFullBmp},
        {choice.SmallSize && choice.Bmp, &small, false, kSnapshotSmallBmp},
        {choice.FullSize && choice.Jpg, &full, true, kSnapshotFullJpg},
        {choice.SmallSize && choice.Jpg, &small, true, kSnapshotSmallJpg},
    };
    std::vector<std::string> written;
    for (const TFile& file : files) {
        if (!file.Wanted)
            continue;
        const std::string path = folder + file.Name;
        WriteFileAtomically(path, file.Jpeg ? EncodeJpeg(*file.Picture, choice.JpegQuality)
                                            : EncodeBmp(*file.Picture));
        written.push_back(path);
    }
    return written;
}

// Negative counts become 0. Hours have no upper bound, so 90061 gives "25:01:01" and 59 gives
// "0:00:59".
std::string TimeText(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    return FormatText("%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}
