// The file list of the main window, without the widget: one row per source
// file with its column texts, check box and job record, and the rules for
// adding, removing and clearing rows.
#pragma once

#include "outputfolders.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Font of a text watermark.
struct TWmFont {
    std::string Name = "Arial";
    int Size = 12;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    uint32_t Color = 0; // 0x00BBGGRR
};

// One watermark layer: a text or an image placed on the frame for a time.
struct TWmRec {
    std::string Text;
    TWmFont Font;
    int32_t TextLeft = 0, TextTop = 0;
    int32_t TextWidth = 0, TextHeight = 0;
    int32_t TextOpacity = 255; // 0..255
    uint32_t BackColor = 0;    // 0x00BBGGRR
    bool HasBackColor = false;
    std::string ImageFile;
    int32_t ImageLeft = 0, ImageTop = 0;
    int32_t ImageWidth = 0, ImageHeight = 0;
    int32_t ImageOpacity = 255;
    int32_t LayerKind = 0; // 0: text, 1: image
    int32_t StartTime = 0; // whole seconds of the source, both included
    int32_t EndTime = 0;
};

// The job of one row: what the editing dialogs set for the file.
struct TlvFilesRecord {
    std::string SourceFile;
    int64_t TrimStart = 0;         // microseconds; 0: from the beginning
    int64_t TrimLength = 0;        // microseconds; 0: to the end
    std::string ZoomMode = "lbox"; // "full", "lbox", "pan" or "center"
    int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0; // source pixels, even
    int32_t ViewCropTop = 0, ViewCropLeft = 0, ViewCropBottom = 0, ViewCropRight = 0;
    std::vector<TWmRec> WaterMarks;
    int32_t Brightness = 255; // 255: unchanged
    int32_t Contrast = 0;     // 0: unchanged
    int32_t Saturation = 255; // 255: unchanged
    int32_t Exposure = 0;     // 0: off
    bool ProcessText = false;
    bool ProcessImage = false;
};

struct TJobRow {
    std::string Caption; // the source path
    std::string Length;  // whole seconds
    std::string TrimmedLength;
    std::string Destination; // file name part of the destination
    std::string Progress;
    std::string ProgressDetail; // why a row failed (its Progress cell's tooltip)
    bool Checked = true;
    int64_t DurationUs = 0; // the source's length; 0 unknown
    bool Done = false;      // converted by the last batch that ran it
    std::string OutputFile; // the output written for it (or being written)
    std::unique_ptr<TlvFilesRecord> Record;
};

// Column headers and widths of the report style.
struct TJobColumn {
    const char* Caption;
    int Width;
};
inline constexpr TJobColumn kJobColumns[] = {{"Source", 140},
                                             {"Length", 65},
                                             {"Trimmed Length", 90},
                                             {"Destination File", 120},
                                             {"Progress", 60}};
inline constexpr int kDestinationColumn = 3;

class TJobList {
public:
    // Opens a file for the list: its duration in microseconds, or false when
    // it cannot be opened.
    using TOpenMedia = std::function<bool(const std::string& path, int64_t& durationUs)>;

    struct TAddResult {
        int Added = 0;
        std::vector<std::string> Unreadable; // skipped because they could not be opened
    };

    // Adds `paths` in order. Folders and paths already listed are skipped;
    // paths that are not regular files (pipes, devices) and files that
    // `open` refuses are skipped and reported. Each new row gets a job
    // record with `zoomMode`, and every row its destination
    // (UpdateDestinations). The first row added is selected.
    TAddResult AddFiles(const std::vector<std::string>& paths, const std::string& fileExt,
                        const std::string& zoomMode, TOutputFolders& folders,
                        const TOpenMedia& open);
    // Sets every row's Destination to the file name a batch started now
    // would write, with "." + `fileExt`: the checked rows in order, as the
    // batch names them; an unchecked row as if it were checked next, and an
    // unchecked row that was converted the output it got.
    void UpdateDestinations(TOutputFolders& folders, const std::string& fileExt);
    // Removes the selected row; false when none is selected. The row now at
    // the same position (or the new last row) becomes selected.
    bool Remove();
    // Removes every row; false when the list was empty.
    bool Clear();
    // Appends a row as it is (a list read back from its file).
    void Append(TJobRow row);

    bool Empty() const { return rows_.empty(); }
    // The report style with columns is used while the list has rows.
    bool HasColumns() const { return !rows_.empty(); }
    int Count() const { return static_cast<int>(rows_.size()); }
    TJobRow& Row(int index) { return rows_.at(index); }
    const TJobRow& Row(int index) const { return rows_.at(index); }
    bool Contains(const std::string& path) const;

    int Selected() const { return selected_; }
    void Select(int row) { selected_ = (row >= 0 && row < Count()) ? row : -1; }
    // The selected row's job, or null.
    TlvFilesRecord* SelectedJob();

    // Crop, Trim, Watermark, Information, Remove, Clear and Start in the Edit
    // menu need rows and a selected one.
    bool EditItemsEnabled() const { return !rows_.empty() && selected_ >= 0; }
    // The checked rows, top to bottom.
    int CheckedCount() const;

private:
    std::vector<TJobRow> rows_;
    int selected_ = -1;
};

// File endings of the media files Plumo reads: the Add dialog's first
// filter and the files taken from a folder.
inline constexpr std::string_view kMediaFileSuffixes[] = {
    "wmv", "asf", "wma", "mp4", "m4v", "m4a", "avi", "mpg", "mpeg", "mkv", "mov",
    "flv", "3gp", "mp3", "wav", "ogg", "ac3", "aac", "dv",  "ts",   "vob", "webm"};

// The media files of `folder` (by their endings; not those of its
// sub-folders) that can be read, as absolute paths sorted by name.
std::vector<std::string> MediaFilesInFolder(const std::string& folder);
// Whether `path` leads to a regular file (links followed).
bool IsRegularFile(const std::string& path);

// Which of the main window's list and batch commands can be used. The
// buttons and the File menu follow the first four; the Edit menu's items
// (Crop, Trim, Watermark, Information, Remove, Clear, Start) need a
// selected row. While a batch runs only the progress window acts.
struct TListCommands {
    bool Add = false;
    bool Remove = false; // a selected row
    bool Clear = false;  // rows
    bool Start = false;  // rows (none checked gets a warning)
    bool EditItems = false;
    bool operator==(const TListCommands&) const = default;
};
TListCommands ListCommands(const TJobList& jobs, bool batchRunning);

// TJobList::TOpenMedia through a media probe: the duration in microseconds,
// or false when `path` cannot be opened. The conversion libraries must be
// loaded.
bool ProbeMediaDuration(const std::string& path, int64_t& durationUs);
