// The file list kept between sessions: every row with its check mark, its
// edits (trim, crop, picture effects, watermark layers) and whether it was
// converted, written to a text file in the user's data folder on every
// change and read back at the next start.
#pragma once

#include "joblist.h"

#include <string>
#include <string_view>
#include <vector>

// $XDG_DATA_HOME/plumo/joblist.txt ($HOME/.local/share when unset or
// relative); empty without a home folder.
std::string DefaultJobListFile();

// The Progress text of a restored row whose file is gone, and of a row that
// was converted.
inline constexpr std::string_view kRowMissing = "Missing";
inline constexpr std::string_view kRowDone = "Done";

// The list as text. `batchRunning`: a batch was converting the list when it
// was written (a later start then knows the batch was interrupted).
std::string JobListText(const TJobList& jobs, bool batchRunning);
// Reads the text back; false with the reason when it is not a list of this
// program or is damaged (nothing of it is used then).
bool ParseJobList(std::string_view text, std::vector<TJobRow>& rows, bool& batchRunning,
                  std::string& error);

class TJobListFile {
public:
    explicit TJobListFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

    struct TRestored {
        int Rows = 0;       // rows added to the list
        int Missing = 0;    // of them, whose file is gone (unchecked)
        int Done = 0;       // of them, converted before
        std::string Notice; // for the user: a list that was set aside
    };
    // Appends the saved rows to `jobs` (rows already listed are skipped). A
    // row whose file is gone is unchecked and marked kRowMissing; a row that
    // was converted is marked kRowDone, and unchecked when the batch that
    // converted it was interrupted, so that Start converts the rest. A file
    // that cannot be read as a list is renamed aside (".damaged", never over
    // another file) and named in Notice; the list then starts empty.
    TRestored Restore(TJobList& jobs);
    // Writes the list when it changed since the last write or restore:
    // through a synced temporary file and a rename, so a crash leaves the
    // old or the new list. False with the reason when it could not.
    bool Save(const TJobList& jobs, bool batchRunning, std::string& error);

private:
    std::string path_;
    std::string written_; // the text the file holds
};
