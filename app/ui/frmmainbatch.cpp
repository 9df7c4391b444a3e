// The main window's batch: Start builds one conversion task per checked
// row, the progress window runs them, and the converter's events come back
// here: progress and preview frames in the main thread, the end of each
// task from the converter's own thread (carried over to the main thread in
// the order it came), and the per-frame hook in the worker thread.
#include "frmmain.h"

#include "desktopnotifier.h"
#include "frmprogress.h"
#include "previewpane.h"
#include "utils.h"
#include "watermarkrenderer.h"

#include <QFileInfo>
#include <QMetaObject>

namespace {

std::string LibraryFolder() {
    return ProgramFolder() + "LibAV";
}

} // namespace

void TfrmMain::CreateConverter() {
    Converter_ = std::make_unique<TCustomConverter>();
    Converter_->SetPreview(true);
    Converter_->SetPreviewBitmap(true);
    Converter_->SetOnProgress(
        [this](TCustomConverter*, PProgressInfo info) { ConverterProgress(*info); });
    Converter_->SetOnPreviewBitmap(
        [this](TCustomConverter*, const TPreviewInfo& info) { ConverterPreviewBitmap(info); });
    Converter_->SetOnCustomHook(
        [this](TCustomConverter*, PHookInfo info) { ConverterCustomHook(*info); });
    Converter_->SetOnTerminate([this](TCustomConverter*, const TTerminateInfo& info) {
        // Delivered from the converter's thread: the windows are the main
        // thread's. Queued calls from one thread keep their order.
        QMetaObject::invokeMethod(
            this, [this, info] { ConverterTerminate(info); }, Qt::QueuedConnection);
    });
    progress_ = new TfrmProgress(*Converter_, PreviewFrame, settings_, folders_, this);
    connect(progress_, &TfrmProgress::Status, lblStatus_, &QLabel::setText);
    connect(progress_, &TfrmProgress::BatchPercent, this, [this](int percent) {
        if (notifier_)
            notifier_->SetTaskbarProgress(percent / 100.0, batchRunning_);
    });
    SetNotifier(new TDesktopNotifier(QDBusConnection::sessionBus(), this));
}

void TfrmMain::SetNotifier(TDesktopNotifier* notifier) {
    if (notifier_)
        disconnect(notifier_, nullptr, this, nullptr);
    notifier_ = notifier;
    // A click on the notification of a finished batch opens its folder.
    connect(notifier_, &TDesktopNotifier::Activated, this, [this](const QString& folder) {
        std::string error;
        if (!shell_.Open(folder.toStdString(), error))
            messages_->Show(error, "Error", TMsgButtons::mbOk, TMsgIcon::miError);
    });
}

void TfrmMain::btnStartClick() {
    if (!Converter_->LoadLibraries(LibraryFolder())) {
        messages_->Show(Converter_->LastErrMsg(), "Error", TMsgButtons::mbOk, TMsgIcon::miError);
        return;
    }
    TBatchBuilder builder(settings_, global_.Formats(), *messages_, folders_);
    // Only checked rows become tasks; a warning covers none being checked.
    if (jobs_.CheckedCount() > 0)
        preview_->imgbtnStopClick();
    {
        std::lock_guard<std::mutex> guard(renderersMutex_);
        renderers_.clear();
    }
    PreviewFrame = TBitmap();
    for (int row = 0; row < jobs_.Count(); ++row)
        if (jobs_.Row(row).Checked) {
            jobs_.Row(row).Progress.clear();
            jobs_.Row(row).ProgressDetail.clear();
            jobs_.Row(row).Done = false;
            jobs_.Row(row).OutputFile.clear();
        }
    // A bad list value in the format's settings raises; the application's
    // exception handler shows it and no batch starts.
    const TBatchBuilder::TResult built = builder.Build(jobs_, *Converter_);
    if (built.NoneChecked)
        return;
    TaskRows = built.TaskRows;
    // Every checked row ends the batch with a state: rows without a task
    // have theirs already.
    batchEnds_.clear();
    for (int row : built.Skipped)
        batchEnds_[row] = {TTaskEnd::teFailed, std::string(kRowNotOpened),
                           std::string(kRowNotOpened) + ": " + jobs_.Row(row).ProgressDetail};
    for (const TBatchBuilder::TFailedRow& failed : built.Failed)
        batchEnds_[failed.Row] = {TTaskEnd::teFailed, std::string(kRowFailed), failed.Reason};
    for (int row : TaskRows)
        batchEnds_[row] = {TTaskEnd::teCancelled, std::string(kRowCancelled), {}};
    jobList_->Refresh();
    if (TaskRows.empty()) {
        Converter_->ClearTasks();
        EndBatch(false, false, false);
        return;
    }
    batchRunning_ = true;
    UpdateCommands();
    SaveList(); // a start after a crash knows this batch was running
    std::vector<int64_t> lengths;
    for (int row : TaskRows)
        lengths.push_back(TaskSourceLength(jobs_.Row(row)));
    progress_->Start(lengths);
}

void TfrmMain::ConverterProgress(const TProgressInfo& info) {
    if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(TaskRows.size()))
        return;
    const int row = TaskRows[info.TaskIndex];
    const TProgressTexts texts =
        ProgressTexts(info, Converter_->TasksCount(), jobs_.Row(row).Caption);
    jobs_.Row(row).Progress = texts.RowText;
    jobList_->Refresh();
    progress_->ShowProgress(texts, info);
}

void TfrmMain::ConverterPreviewBitmap(const TPreviewInfo& info) {
    if (info.Bitmap && info.Bitmap->Width() > 0 && info.Bitmap->Height() > 0)
        PreviewFrame = *info.Bitmap;
}

void TfrmMain::ConverterCustomHook(THookInfo& info) {
    if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(TaskRows.size()) || !info.Bitmap)
        return;
    TWatermarkRenderer* renderer = nullptr;
    {
        std::lock_guard<std::mutex> guard(renderersMutex_);
        auto& slot = renderers_[info.TaskIndex];
        if (!slot) {
            // The job does not change while the batch runs: the progress
            // window is modal.
            const TlvFilesRecord& job = *jobs_.Row(TaskRows[info.TaskIndex]).Record;
            slot = std::make_unique<TWatermarkRenderer>(job);
        }
        renderer = slot.get();
    }
    renderer->Render(*info.Bitmap, info.PTS);
}

void TfrmMain::ConverterTerminate(const TTerminateInfo& info) {
    if (info.TaskIndex < 0) {
        // Tasks a stop ended before they ran never reported.
        for (int row : TaskRows)
            if (batchEnds_[row].Kind == TTaskEnd::teCancelled)
                jobs_.Row(row).Progress = std::string(kRowCancelled);
        jobList_->Refresh();
        batchRunning_ = false;
        UpdateCommands();
        SaveList();
        notifier_->SetTaskbarProgress(0, false);
        Converter_->ClearTasks();
        const bool cancelled = progress_->Cancelled();
        progress_->accept();
        EndBatch(cancelled, progress_->ckOpen->isChecked(), progress_->ckShutDown->isChecked());
        return;
    }
    if (info.TaskIndex >= static_cast<int>(TaskRows.size()))
        return;
    const int row = TaskRows[info.TaskIndex];
    const TTaskEnd end = TaskEnd(info);
    batchEnds_[row] = end;
    jobs_.Row(row).Progress = end.RowText;
    jobs_.Row(row).ProgressDetail = end.Reason;
    jobs_.Row(row).Done = end.Kind == TTaskEnd::teFinished;
    jobList_->Refresh(); // also keeps the list: a crash from here on knows the row is done
    progress_->TaskEnded(info.TaskIndex);
    if (end.Kind == TTaskEnd::teFinished)
        progress_->TaskFinished();
}

void TfrmMain::EndBatch(bool cancelled, bool openFolder, bool powerOff) {
    std::vector<std::pair<std::string, TTaskEnd>> rows;
    QString folder; // the folder the batch wrote into opens from the notification
    for (const auto& [row, end] : batchEnds_) {
        rows.emplace_back(
            QFileInfo(QString::fromStdString(jobs_.Row(row).Caption)).fileName().toStdString(),
            end);
        if (end.Kind == TTaskEnd::teFinished && !jobs_.Row(row).OutputFile.empty())
            folder = QFileInfo(QString::fromStdString(jobs_.Row(row).OutputFile)).absolutePath();
    }
    const TBatchEnd actions = BatchEnd(rows, cancelled, openFolder, powerOff);
    const TBatchNotice notice = BatchNotice(rows, cancelled);
    batchEnds_.clear();
    notifier_->Notify(QString::fromStdString(notice.Summary), QString::fromStdString(notice.Body),
                      folder);
    if (actions.OpenFolder)
        folders_.OpenFolder("OutPutDir", edDirectory_->text().toStdString(), shell_);
    if (actions.PowerOff) {
        std::string error;
        if (!power_->PowerOff(error))
            messages_->Show(error, "Error", TMsgButtons::mbOk, TMsgIcon::miError);
    }
    if (!actions.Failures.empty())
        messages_->Show(FailuresMessage(actions.Failures), "Warning", TMsgButtons::mbOk,
                        TMsgIcon::miWarning);
}
