// Snapshots of the picture on screen: the frame at its own size ("full")
// and as shown in a preview area ("small"), written as BMP and JPEG under
// four fixed names in the snapshot folder; the settings decide which.
#pragma once

#include "bitmap.h"
#include "inifile.h"

#include <cstdint>
#include <string>
#include <vector>

// Which snapshot files to write, and the JPEG quality (1..100).
struct TSnapshotChoice {
    bool FullSize = true;
    bool SmallSize = true;
    bool Bmp = true;
    bool Jpg = true;
    int JpegQuality = 30;
};

// The choice stored in the settings file ("snapFullSize", "snapSmallSize",
// "snapBmp", "snapJpg", each 1 by default, and "jpgCmp", 30 by default).
TSnapshotChoice ReadSnapshotChoice(const TIniFile& settings);

// The four file names, in writing order.
inline constexpr const char* kSnapshotFullBmp = "Snapshot_full.bmp";
inline constexpr const char* kSnapshotSmallBmp = "Snapshot_small.bmp";
inline constexpr const char* kSnapshotFullJpg = "Snapshot_full.jpg";
inline constexpr const char* kSnapshotSmallJpg = "Snapshot_small.jpg";

// Writes the chosen files into `folder` (a trailing "/" is added when
// missing), replacing earlier snapshots; returns the paths written. Each
// file is written under a temporary name and renamed, so a failure never
// leaves a partial file. Throws std::runtime_error with the reason when a
// file cannot be written (what was written before stays).
std::vector<std::string> SaveSnapshots(const TBitmap& full, const TBitmap& small,
                                       std::string folder, const TSnapshotChoice& choice);

// Encodings of a bitmap, in memory.
std::vector<uint8_t> EncodeBmp(const TBitmap& bitmap);
std::vector<uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality);
// Reads a JPEG back into a bitmap; false when the data is not a JPEG.
bool DecodeJpeg(const std::vector<uint8_t>& data, TBitmap& bitmap);

// Writes `data` to `path` through a temporary file in the same folder and
// a rename; throws std::runtime_error with the reason on failure.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data);

// The time text of a count of seconds: hours, ":", two-digit minutes, ":",
// two-digit seconds; hours are not padded and a negative count is 0
// (3725 gives "1:02:05").
std::string TimeText(int64_t seconds);
