/*
 * Keeps the list of conversion jobs and which row is selected. Each added source path becomes a
 * row holding its caption, length text, destination file name and a new job record. AddFiles skips
 * folders and paths already listed, asks the supplied opener for each duration and hands
 * unreadable paths back to the caller. One name batch covers the whole call. Remove and
 * SelectedJob check the selection index against the row count before using it, and
 * ProbeMediaDuration is an opener that reads the duration through a probe.
 */
#include "joblist.h"

#include "probe.h"

#include <filesystem>

namespace {

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// Text after the last '/', or the whole path when it has none: "/a/b.mp4" gives "b.mp4".
std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Captions are compared exactly, so the same file reached through a differently spelled path
// counts as a new row.
bool TJobList::Contains(const std::string& path) const {
    for (const TJobRow& row : rows_)
        if (row.Caption == path)
            return true;
    return false;
}

TJobList::TAddResult TJobList::AddFiles(const std::vector<std::string>& paths,
                                        const std::string& fileExt, const std::string& zoomMode,
                                        TOutputFolders& folders, const TOpenMedia& open) {
    TAddResult result;
    TOutputNameBatch batch; // two sources of one name never share a destination
    for (const std::string& path : paths) {
        if (IsFolder(path) || Contains(path))
            continue;
        int64_t duration = 0;
        if (!open(path, duration)) {
            result.Unreadable.push_back(path);
            continue;
        }
        const std::string destination = folders.MakeOutputName(path, "_ipod." + fileExt, &batch);
        // Microseconds become whole seconds, truncated: 90 500 000 us gives "90", and a zero or
        // negative duration gives "0".
        const std::string seconds = std::to_string(duration > 0 ? duration / 1000000 : 0);

        TJobRow row;
        row.Caption = path;
        row.Length = seconds;
        row.TrimmedLength = seconds;
        row.Destination = FileNamePart(destination);
        row.Record = std::make_unique<TlvFilesRecord>();
        row.Record->SourceFile = path;
        row.Record->ZoomMode = zoomMode;
        rows_.push_back(std::move(row));
        ++result.Added;
        // Every added row moves the selection back to the first row.
        selected_ = 0;
    }
    return result;
}

bool TJobList::Remove() {
    if (selected_ < 0 || selected_ >= Count())
        return false;
    rows_.erase(rows_.begin() + selected_);
    // The selection keeps its index, which now names the following row. It moves to the new last
    // row when the erased row was last, and an empty list has no selection (-1).
    if (rows_.empty())
        selected_ = -1;
    else if (selected_ >= Count())
        selected_ = Count() - 1;
    return true;
}

bool TJobList::Clear() {
    if (rows_.empty())
        return false;
    rows_.clear();
    selected_ = -1;
    return true;
}

TlvFilesRecord* TJobList::SelectedJob() {
    if (selected_ < 0 || selected_ >= Count())
        return nullptr;
    return rows_[selected_].Record.get();
}

// Returns false when the probe cannot load the file, and durationUs is then left unchanged.
bool ProbeMediaDuration(const std::string& path, int64_t& durationUs) {
    TAVProbe probe;
    if (!probe.LoadFile(path))
        return false;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    durationUs = info.Duration;
    return true;
}
