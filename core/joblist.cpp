/*
 * Holds the rows of the main window's file list and the selected index, and builds rows from
 * source paths. AddFiles skips folders and paths already listed, asks the `open` callback for each
 * file's duration, and then recomputes every row's destination name through the shared
 * TOutputFolders. Remove, Clear and Append keep the selection either on an existing row or at -1.
 * Free functions list a folder's media files, decide which commands the window offers and probe a
 * file's duration.
 */
#include "joblist.h"

#include "probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <string_view>

namespace {

// Any error while checking, such as a missing path, counts as not a folder.
bool IsFolder(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

// extension() includes the dot, so fewer than two characters means there is no ending. Example:
// "clip.MP4" gives "mp4", which matches, but "clip." does not.
bool HasMediaSuffix(const std::filesystem::path& path) {
    std::string suffix = path.extension().string();
    if (suffix.size() < 2)
        return false;
    suffix.erase(0, 1);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(kMediaFileSuffixes), std::end(kMediaFileSuffixes), suffix) !=
           std::end(kMediaFileSuffixes);
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// An error opening or stepping through the folder ends the loop and returns the files found so
// far. Only readable regular files with a media ending are kept, following links; a failed type
// check counts as not regular. Sorting compares the path strings byte by byte.
std::vector<std::string> MediaFilesInFolder(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kindError;
        if (it->is_regular_file(kindError) && HasMediaSuffix(it->path()) &&
            access(it->path().c_str(), R_OK) == 0)
            files.push_back(std::filesystem::absolute(it->path()).lexically_normal().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Compares exactly, so paths that differ in case or in spelling, such as "./a.mp4", count as
// different.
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
    for (const std::string& path : paths) {
        // Duplicates inside `paths` are skipped too, because each added row is already in rows_
        // when the next path is checked.
        if (IsFolder(path) || Contains(path))
            continue;
        int64_t duration = 0;
        // A pipe or a device would be read by the probe and again by the
        // conversion, and may keep both waiting: only files are taken.
        if (!IsRegularFile(path) || !open(path, duration)) {
            result.Unreadable.push_back(path);
            continue;
        }
        // Whole seconds, rounded down: 90,500,000 µs gives "90", and a zero or negative duration
        // gives "0".
        const std::string seconds = std::to_string(duration > 0 ? duration / 1000000 : 0);

        TJobRow row;
        row.Caption = path;
        row.Length = seconds;
        row.TrimmedLength = seconds;
        row.DurationUs = std::max<int64_t>(duration, 0);
        row.Record = std::make_unique<TlvFilesRecord>();
        row.Record->SourceFile = path;
        row.Record->ZoomMode = zoomMode;
        rows_.push_back(std::move(row));
        ++result.Added;
        // Each added row moves the selection to the list's first row, not to the new one.
        selected_ = 0;
    }
    // Runs even when nothing was added.
    UpdateDestinations(folders, fileExt);
    return result;
}

void TJobList::UpdateDestinations(TOutputFolders& folders, const std::string& fileExt) {
    const std::string ending = "." + fileExt;
    TOutputNameBatch batch; // two sources of one name never share a destination
    // Checked rows are named first, in list order, all through one batch.
    for (TJobRow& row : rows_)
        if (row.Checked)
            row.Destination = FileNamePart(folders.MakeOutputName(row.Caption, ending, &batch));
    for (TJobRow& row : rows_)
        if (!row.Checked && row.Done && !row.OutputFile.empty()) {
            row.Destination = FileNamePart(row.OutputFile);
        } else if (!row.Checked) {
            // Each other unchecked row starts from `batch` as the checked rows left it, so it is
            // named as if it came next after them.
            TOutputNameBatch alone = batch;
            row.Destination = FileNamePart(folders.MakeOutputName(row.Caption, ending, &alone));
        }
}

// Example: with three rows and row 2 selected, removing it selects row 1. With row 0 selected, the
// old row 1 moves up to row 0 and is selected.
bool TJobList::Remove() {
    if (selected_ < 0 || selected_ >= Count())
        return false;
    rows_.erase(rows_.begin() + selected_);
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

// A row without a job record gets a new one for its Caption. An existing selection is kept;
// otherwise row 0 is selected.
void TJobList::Append(TJobRow row) {
    if (!row.Record) {
        row.Record = std::make_unique<TlvFilesRecord>();
        row.Record->SourceFile = row.Caption;
    }
    rows_.push_back(std::move(row));
    if (selected_ < 0)
        selected_ = 0;
}

TlvFilesRecord* TJobList::SelectedJob() {
    if (selected_ < 0 || selected_ >= Count())
        return nullptr;
    return rows_[selected_].Record.get();
}

int TJobList::CheckedCount() const {
    int checked = 0;
    // Each checked row adds 1 through the conversion from bool to int.
    for (const TJobRow& row : rows_)
        checked += row.Checked;
    return checked;
}

// While a batch runs, every command stays false. Start is offered whenever there are rows, even if
// none is checked.
TListCommands ListCommands(const TJobList& jobs, bool batchRunning) {
    TListCommands commands;
    if (batchRunning)
        return commands;
    commands.Add = true;
    commands.Remove = jobs.Selected() >= 0;
    commands.Clear = !jobs.Empty();
    commands.Start = !jobs.Empty();
    commands.EditItems = jobs.EditItemsEnabled();
    return commands;
}

// Returns false when the probe cannot load the file; otherwise `durationUs` is the Duration the
// probe reports.
bool ProbeMediaDuration(const std::string& path, int64_t& durationUs) {
    TAVProbe probe;
    if (!probe.LoadFile(path))
        return false;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    durationUs = info.Duration;
    return true;
}
