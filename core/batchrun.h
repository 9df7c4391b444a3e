// Converting the checked rows of the file list as one batch: building one
// conversion task per checked row, the texts the progress window shows, and
// what the end of a task means for the row, the output folder and the
// computer's power.
#pragma once

#include "converter.h"
#include "dialogs.h"
#include "inifile.h"
#include "joblist.h"
#include "optionsbuilder.h"
#include "outputfolders.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr std::string_view kMsgNoFileChecked =
    "Please select a file by clicking the check box!";
// The Progress text of a checked row whose file could not be opened when
// the batch was built.
inline constexpr std::string_view kRowNotOpened = "Cannot open";
// The Progress texts of a row whose conversion failed (its reason goes with
// it) or was stopped by the user.
inline constexpr std::string_view kRowFailed = "Failed";
inline constexpr std::string_view kRowCancelled = "Cancelled";
// Why an edited row (crop, effects, watermark) fails with a format that
// copies the streams as they are.
inline constexpr std::string_view kMsgCopyNeedsEncoding =
    "The streams are copied as they are, but the crop, picture effects or watermark "
    "need the video encoded: remove them or choose a format that converts";

// Switching the computer off at the end of a batch.
class TSystemPower {
public:
    virtual ~TSystemPower() = default;
    // Starts the shutdown; false with `error` when it could not be started.
    virtual bool PowerOff(std::string& error) = 0;
};

// Runs "systemctl poweroff" without waiting for it.
class TSystemdPower : public TSystemPower {
public:
    bool PowerOff(std::string& error) override;
};

// The worker priority for the "priority" setting: 0 idle, 1 normal, 2 lower,
// 3 lowest; nothing for any other value (the priority stays as it is).
std::optional<TThreadPriority> PriorityOfSetting(int value);

// The source name as the progress window shows it: the whole caption when
// it is shorter than 51 characters; otherwise its first 44 characters, ".."
// and its extension with the dot.
std::string FileLabel(const std::string& caption);

// The texts of one progress report.
struct TProgressTexts {
    // 0..100 of the task, by output time over the expected length; -1 when
    // the length is unknown (the bar then shows the output time instead).
    int Percent = -1;
    std::string RowText;  // the row's Progress column: "42%", or the time reached
    std::string Time;     // "12 Second"
    std::string Length;   // "60 Second", or "unknown"
    std::string Size;     // "1234 kb"
    std::string Progress; // "[2/3]"
    std::string Output;   // FileLabel of the row's caption
};
TProgressTexts ProgressTexts(const TProgressInfo& info, int tasksCount, const std::string& caption);

// Whether a job needs the conversion hook: non-neutral colour values or
// exposure, or a first watermark layer with text or an image file.
bool JobNeedsHook(const TlvFilesRecord& job);

// Turns the checked rows into tasks of a conversion component.
class TBatchBuilder {
public:
    TBatchBuilder(TIniFile settings, TIniFile profile, TMessageBox& messages,
                  TOutputFolders& folders)
        : settings_(std::move(settings)), profile_(std::move(profile)), messages_(messages),
          folders_(folders), builder_(settings_, profile_, messages) {}

    // Asked between rows; true stops the building (the tasks built go again).
    void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // A checked row that got no task, and why.
    struct TFailedRow {
        int Row = -1;
        std::string Reason;
    };
    struct TResult {
        bool NoneChecked = false;       // nothing was built; the user was told
        bool Cancelled = false;         // the cancel check stopped the building; no tasks
        std::vector<int> TaskRows;      // task index -> row index
        std::vector<int> Skipped;       // checked rows whose file could not be opened
        std::vector<TFailedRow> Failed; // checked rows whose task could not be made
    };

    // Sets the component's priority from the settings, clears its tasks,
    // switches its preview on and adds one task per checked row, top to
    // bottom. A checked row whose file cannot be opened any more gets the
    // Progress text kRowNotOpened and no task; a row whose task or output
    // the component refuses gets kRowFailed with the component's reason
    // (in Failed) and no task; the others go on. Throws TConvertError for a
    // bad list or catalogue value (nothing is started).
    TResult Build(TJobList& jobs, TCustomConverter& converter);

private:
    // Adds the task of one checked row, or notes in `result` why it has none.
    void AddRow(TJobRow& jobRow, int row, TCustomConverter& converter, TOutputNameBatch& names,
                TResult& result);
    // Fills the output record from the settings for the file the
    // component's probe has open, and closes the probe. False with the
    // reason when the job is refused; any other error clears the tasks
    // built and goes on to the caller.
    bool BuildOutput(TlvFilesRecord& job, int code, TCustomConverter& converter,
                     TInputOptions& input, TOutputOptions& output, std::string& reason);
    // Opens the task's output at `destination`, or at the next free name
    // when that one was taken meanwhile; false with the reason.
    bool OpenOutput(TCustomConverter& converter, int task, const std::string& source,
                    const std::string& ext, std::string destination, TOutputOptions& output,
                    TOutputNameBatch& names, std::string& reason);
    static void Fail(TResult& result, TJobRow& jobRow, int row, const std::string& reason);

    TIniFile settings_;
    TIniFile profile_;
    TMessageBox& messages_;
    TOutputFolders& folders_;
    TOptionsBuilder builder_;
    std::function<bool()> cancelled_;
};

// How a task of the batch ended, as its row shows it.
struct TTaskEnd {
    enum TKind { teFinished, teFailed, teCancelled } Kind = teCancelled;
    std::string RowText; // "100%", kRowFailed or kRowCancelled
    std::string Reason;  // why it failed
};
TTaskEnd TaskEnd(const TTerminateInfo& info);

// What the end of the batch asks of the window. The output folder is
// opened and the computer switched off at the end of a batch that was not
// cancelled, whatever became of single rows (a cancelled batch does
// neither); the folder only when something was converted into it.
struct TBatchEnd {
    bool OpenFolder = false;
    bool PowerOff = false;
    // "name: reason" of every row that was not converted (cannot open,
    // failed), in row order; empty after a batch without failures.
    std::vector<std::string> Failures;
};
// `rows` are the (file, end) of every checked row: rows that got no task
// carry the end they were given when the batch was built.
TBatchEnd BatchEnd(const std::vector<std::pair<std::string, TTaskEnd>>& rows, bool cancelled,
                   bool openFolderChecked, bool powerOffChecked);
// The one message listing the failures of a batch.
std::string FailuresMessage(const std::vector<std::string>& failures);

// The source time a row's task converts: the trimmed length, else the
// file's length after the trim start; 0 when unknown.
int64_t TaskSourceLength(const TJobRow& row);

// The desktop notification at the end of a batch.
struct TBatchNotice {
    std::string Summary; // "Conversion finished" or "Conversion stopped"
    std::string Body;    // "2 files converted, 1 failed"
};
// `rows` as for BatchEnd.
TBatchNotice BatchNotice(const std::vector<std::pair<std::string, TTaskEnd>>& rows, bool cancelled);
