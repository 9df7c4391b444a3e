/*
 * Builds one conversion task per checked row and derives the texts shown during and after a batch.
 * TBatchBuilder::Build walks the checked rows in order. AddRow opens each source with the
 * converter's probe and refuses edits that a stream-copying format cannot carry. It then fills the
 * output record through BuildOutput, adds the task and opens its output through OpenOutput, noting
 * each row in TResult as a task, skipped or failed. The free functions map progress reports to
 * window texts and task or batch ends to row texts, failure lists and notices. TSystemdPower
 * starts the shutdown.
 */
#include "batchrun.h"

#include "formatcatalog.h"
#include "globalobject.h"
#include "unicodefile.h"
#include "utils.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <thread>

extern char** environ;

bool TSystemdPower::PowerOff(std::string& error) {
    char program[] = "systemctl";
    char verb[] = "poweroff";
    char* argv[] = {program, verb, nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH for the program and returns its error code directly, which is why
    // rc goes to strerror.
    const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        error = std::string("Cannot start systemctl: ") + std::strerror(rc);
        return false;
    }
    // Collect its exit status in the background so that no zombie stays.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

std::optional<TThreadPriority> PriorityOfSetting(int value) {
    switch (value) {
    case 0:
        return tpIdle;
    case 1:
        return tpNormal;
    case 2:
        return tpLower;
    case 3:
        return tpLowest;
    default:
        return std::nullopt;
    }
}

std::string FileLabel(const std::string& caption) {
    // For example, a 60-character caption ending ".mkv" becomes its first 44 characters, "..",
    // then ".mkv", which is 50 characters.
    if (caption.size() < 51)
        return caption;
    const size_t slash = caption.find_last_of('/');
    const size_t dot = caption.find_last_of('.');
    // The extension is taken only from a dot after the last slash, so a dot in a folder name gives
    // no extension.
    const std::string ext = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                ? caption.substr(dot)
                                : std::string();
    return caption.substr(0, 44) + ".." + ext;
}

TProgressTexts ProgressTexts(const TProgressInfo& info, int tasksCount,
                             const std::string& caption) {
    TProgressTexts t;
    // Whole seconds, truncated.
    const int64_t seconds = info.CurrentDuration / 1000000;
    if (info.TotalDuration > 0) {
        t.Percent = static_cast<int>(
            std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100));
        t.RowText = std::to_string(t.Percent) + "%";
        t.Length = std::to_string(info.TotalDuration / 1000000) + " Second";
    } else {
        // Without an expected length there is no percentage: the row shows
        // how far the output got.
        t.RowText = std::to_string(seconds) + " s";
        t.Length = "unknown";
    }
    t.Time = std::to_string(seconds) + " Second";
    // Divided by 1000 and truncated.
    t.Size = std::to_string(info.CurrentSize / 1000) + " kb";
    t.Progress = "[" + std::to_string(info.TaskIndex + 1) + "/" + std::to_string(tasksCount) + "]";
    t.Output = FileLabel(caption);
    return t;
}

bool JobNeedsHook(const TlvFilesRecord& job) {
    // The neutral values are brightness 255, contrast 0, saturation 255 and exposure 0. Only the
    // first watermark layer is looked at.
    if (job.Brightness != 255 || job.Contrast != 0 || job.Saturation != 255 || job.Exposure != 0)
        return true;
    return !job.WaterMarks.empty() &&
           (!job.WaterMarks.front().Text.empty() || !job.WaterMarks.front().ImageFile.empty());
}

namespace {

bool JobCropped(const TlvFilesRecord& job) {
    return job.CropTop > 0 || job.CropBottom > 0 || job.CropLeft > 0 || job.CropRight > 0;
}

int CheckedCount(TJobList& jobs) {
    int checked = 0;
    for (int row = 0; row < jobs.Count(); ++row)
        checked += jobs.Row(row).Checked;
    return checked;
}

// Opens the row's file in `probe` and fills the input record: the file, its
// container and the trim start. False when the file cannot be opened.
bool OpenSource(const TJobRow& jobRow, TAVProbe& probe, TInputOptions& input) {
    InitInputOptions(input);
    input.FileName = jobRow.Caption;
    if (!probe.LoadFile(jobRow.Caption))
        return false;
    input.FileFormat = probe.ContainerName();
    // A negative TrimStart leaves the start that InitInputOptions set.
    if (jobRow.Record->TrimStart >= 0)
        input.StartPosition = jobRow.Record->TrimStart;
    return true;
}

// The output record before the settings fill it: the file name, the job's
// crop (when it has one) and its trimmed length.
TOutputOptions FirstOutputOptions(const TlvFilesRecord& job, const std::string& destination) {
    TOutputOptions output;
    InitOutputOptions(output);
    output.FileName = destination;
    if (JobCropped(job)) {
        output.CropTop = job.CropTop;
        output.CropBottom = job.CropBottom;
        output.CropLeft = job.CropLeft;
        output.CropRight = job.CropRight;
    }
    if (job.TrimLength > 0)
        output.RecordingTime = job.TrimLength;
    return output;
}

} // namespace

TBatchBuilder::TResult TBatchBuilder::Build(TJobList& jobs, TCustomConverter& converter) {
    TResult result;
    // The setting defaults to 1, which is normal priority. A value outside 0..3 leaves the
    // converter's priority unchanged.
    if (const auto priority =
            PriorityOfSetting(settings_.ReadInteger(kSettingsSection, "priority", 1)))
        converter.SetThreadPriority(*priority);
    // Tested before ClearTasks, so the converter's existing tasks stay when nothing is checked.
    if (CheckedCount(jobs) == 0) {
        messages_.Show(kMsgNoFileChecked, "Warning", TMsgButtons::mbOk, TMsgIcon::miWarning);
        result.NoneChecked = true;
        return result;
    }
    // Cleared first so that task indices start at 0 and line up with TaskRows.
    converter.ClearTasks();
    converter.SetPreview(true);
    TOutputNameBatch names;
    for (int row = 0; row < jobs.Count(); ++row) {
        if (!jobs.Row(row).Checked)
            continue;
        // Asked before each row. Cancelling clears the tasks built so far and returns a fresh
        // result without the Skipped and Failed lists, although the Progress texts already set on
        // rows remain.
        if (cancelled_ && cancelled_()) {
            converter.ClearTasks();
            TResult cancelled;
            cancelled.Cancelled = true;
            return cancelled;
        }
        AddRow(jobs.Row(row), row, converter, names, result);
    }
    return result;
}

void TBatchBuilder::AddRow(TJobRow& jobRow, int row, TCustomConverter& converter,
                           TOutputNameBatch& names, TResult& result) {
    TAVProbe& probe = converter.Probe();
    TInputOptions input;
    if (!OpenSource(jobRow, probe, input)) {
        jobRow.Progress = std::string(kRowNotOpened);
        jobRow.ProgressDetail = probe.LastErrMsg();
        result.Skipped.push_back(row);
        return;
    }
    TlvFilesRecord& job = *jobRow.Record;
    const int code = settings_.ReadInteger(kSettingsSection, "FormatCode", 1);
    const std::string section = FormatSectionName(code);
    const bool copy = builder_.CopiesStreams(code);
    // Refused before any output is built; the probe is closed here because BuildOutput, which
    // would close it, never runs.
    if (copy && (JobNeedsHook(job) || JobCropped(job))) {
        probe.CloseFile();
        Fail(result, jobRow, row, std::string(kMsgCopyNeedsEncoding));
        return;
    }
    const std::string ext = profile_.ReadString(section, "FileExt", "mp4");
    const std::string sourceName = probe.OpenedFileName();
    // Passing the name batch keeps names chosen earlier in this batch from being reused.
    const std::string destination = folders_.MakeOutputName(sourceName, "." + ext, &names);
    job.ZoomMode = settings_.ReadString(section, "paraZoom", "lbox");
    TOutputOptions output = FirstOutputOptions(job, destination);
    std::string reason;
    // BuildOutput closes the probe on every path, including when it throws.
    if (!BuildOutput(job, code, converter, input, output, reason)) {
        Fail(result, jobRow, row, reason);
        return;
    }
    // Copied pictures are never decoded, so there is nothing to preview.
    const int task = converter.AddTask(jobRow.Caption, &input, [copy](TFFmpeg& t) {
        if (copy)
            t.SetPreviewFlags(0);
    });
    if (task < 0) {
        Fail(result, jobRow, row, converter.LastErrMsg());
        return;
    }
    output.CustomHook = JobNeedsHook(job);
    if (!OpenOutput(converter, task, sourceName, ext, destination, output, names, reason)) {
        converter.RemoveTask(task); // the last one: later tasks keep their rows
        Fail(result, jobRow, row, reason);
        return;
    }
    // The name OpenOutput finally opened, which may differ from the first destination.
    jobRow.OutputFile = output.FileName;
    result.TaskRows.push_back(row);
}

bool TBatchBuilder::BuildOutput(TlvFilesRecord& job, int code, TCustomConverter& converter,
                                TInputOptions& input, TOutputOptions& output, std::string& reason) {
    TAVProbe& probe = converter.Probe();
    try {
        builder_.BuildOutputOptions(job, code, output, probe, input);
    } catch (const TJobRefused& e) {
        probe.CloseFile();
        reason = e.what();
        return false;
    } catch (...) {
        probe.CloseFile();
        // Any other error clears every task built so far before rethrowing, so the caller is left
        // with no partial batch.
        converter.ClearTasks();
        throw;
    }
    probe.CloseFile();
    return true;
}

bool TBatchBuilder::OpenOutput(TCustomConverter& converter, int task, const std::string& source,
                               const std::string& ext, std::string destination,
                               TOutputOptions& output, TOutputNameBatch& names,
                               std::string& reason) {
    // Another program (or another batch) may take the name between the
    // choice and the opening: the next free name is taken then.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Keeps the record's file name in step with the destination being tried.
        output.FileName = destination;
        if (converter.SetOutputFile(task, destination, &output))
            return true;
        reason = converter.LastErrMsg();
        TFileIdentity taken;
        // When nothing is found at the destination, the refusal was not a name clash, so it stops
        // with the converter's reason. Otherwise it tries another name, up to 100 times.
        if (!IdentifyFile(destination, taken))
            return false;
        destination = folders_.MakeOutputName(source, "." + ext, &names);
    }
    return false;
}

void TBatchBuilder::Fail(TResult& result, TJobRow& jobRow, int row, const std::string& reason) {
    jobRow.Progress = std::string(kRowFailed);
    jobRow.ProgressDetail = reason;
    result.Failed.push_back({row, reason});
}

TTaskEnd TaskEnd(const TTerminateInfo& info) {
    TTaskEnd end;
    if (info.Finished) {
        end.Kind = TTaskEnd::teFinished;
        end.RowText = "100%";
    } else if (info.Exception) {
        end.Kind = TTaskEnd::teFailed;
        end.RowText = std::string(kRowFailed);
        // An empty message is replaced so the failure list always has a reason.
        end.Reason = info.ExceptionMsg.empty() ? "unknown error" : info.ExceptionMsg;
    } else {
        // Neither finished nor failed means stopped, and Kind keeps its default, teCancelled.
        end.RowText = std::string(kRowCancelled);
    }
    return end;
}

TBatchEnd BatchEnd(const std::vector<std::pair<std::string, TTaskEnd>>& rows, bool cancelled,
                   bool openFolderChecked, bool powerOffChecked) {
    TBatchEnd end;
    bool converted = false;
    for (const auto& [file, task] : rows) {
        converted = converted || task.Kind == TTaskEnd::teFinished;
        if (task.Kind == TTaskEnd::teFailed)
            end.Failures.push_back(file + ": " + task.Reason);
    }
    // A cancelled batch leaves both flags false but still lists its failures.
    if (!cancelled) {
        end.OpenFolder = openFolderChecked && converted;
        end.PowerOff = powerOffChecked;
    }
    return end;
}

std::string FailuresMessage(const std::vector<std::string>& failures) {
    // For example, three failures give "3 files were not converted:" followed by one line each.
    std::string text = failures.size() == 1
                           ? "One file was not converted:"
                           : std::to_string(failures.size()) + " files were not converted:";
    for (const std::string& line : failures)
        text += "\n" + line;
    return text;
}

int64_t TaskSourceLength(const TJobRow& row) {
    // A row without a record gives its duration as it is.
    if (!row.Record)
        return row.DurationUs;
    if (row.Record->TrimLength > 0)
        return row.Record->TrimLength;
    // For example, a 90 s file with TrimStart at 30 s gives 60 s. A positive TrimLength takes
    // precedence, and an unknown duration gives 0.
    return row.DurationUs > 0 ? std::max<int64_t>(row.DurationUs - row.Record->TrimStart, 0) : 0;
}

TBatchNotice BatchNotice(const std::vector<std::pair<std::string, TTaskEnd>>& rows,
                         bool cancelled) {
    int converted = 0, failed = 0, stopped = 0;
    for (const auto& [name, end] : rows) {
        converted += end.Kind == TTaskEnd::teFinished;
        failed += end.Kind == TTaskEnd::teFailed;
        stopped += end.Kind == TTaskEnd::teCancelled;
    }
    TBatchNotice notice;
    notice.Summary = cancelled ? "Conversion stopped" : "Conversion finished";
    // For example, 2 converted and 1 failed gives "2 files converted, 1 failed".
    notice.Body = converted == 0   ? "No file converted"
                  : converted == 1 ? "1 file converted"
                                   : std::to_string(converted) + " files converted";
    if (failed > 0)
        notice.Body += ", " + std::to_string(failed) + " failed";
    if (stopped > 0)
        notice.Body += ", " + std::to_string(stopped) + " not converted";
    return notice;
}
