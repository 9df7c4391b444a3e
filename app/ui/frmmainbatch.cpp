// The main window's batch: Start builds one conversion task per checked
// row, the progress window runs them, and the converter's events come back
// here: progress and preview frames in the main thread, the end of each
// task from the converter's own thread (carried over to the main thread in
// the order it came), and the per-frame hook in the worker thread.
#include "frmmain.h"

#include "frmprogress.h"
#include "previewpane.h"
#include "utils.h"
#include "watermarkrenderer.h"

#include <QMetaObject>

namespace {

std::string LibraryFolder() {
    return ProgramFolder() + "LibAV";
}

} // namespace

void TfrmMain::CreateConverter() {
    Converter_ = std::make_unique<DUZudivUZU>();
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

    connect(btnStart_, &QPushButton::clicked, this, [this] { btnStartClick(); });
    btnStart_->setToolTip(QString());
    for (QMenu* menu : {skPopupMenuFile_, skPopupMenuEdit_})
        for (QAction* action : menu->actions())
            if (action->text() == "&Start") {
                connect(action, &QAction::triggered, this, [this] { btnStartClick(); });
                action->setEnabled(menu == skPopupMenuFile_);
            }
}

void TfrmMain::SetListButtons(bool enabled) {
    btnAdd_->setEnabled(enabled);
    btnRemove_->setEnabled(enabled && !jobs_.Empty());
    btnClear_->setEnabled(enabled && !jobs_.Empty());
    btnStart_->setEnabled(enabled && !jobs_.Empty());
}

void TfrmMain::btnStartClick() {
    if (!Converter_->LoadLibraries(LibraryFolder())) {
        messages_->Show(Converter_->LastErrMsg(), "Error", TMsgButtons::mbOk, TMsgIcon::miError);
        return;
    }
    TBatchBuilder builder(settings_, global_.Formats(), *messages_, folders_);
    // Only checked rows become tasks; a warning covers none being checked.
    bool anyChecked = false;
    for (int row = 0; row < jobs_.Count(); ++row)
        anyChecked = anyChecked || jobs_.Row(row).Checked;
    if (anyChecked)
        preview_->imgbtnStopClick();
    {
        std::lock_guard<std::mutex> guard(renderersMutex_);
        renderers_.clear();
    }
    PreviewFrame = TBitmap();
    // A bad list value in the format's settings raises; the application's
    // exception handler shows it and no batch starts.
    const TBatchBuilder::TResult built = builder.Build(jobs_, *Converter_);
    if (built.NoneChecked)
        return;
    TaskRows = built.TaskRows;
    for (int row : TaskRows)
        jobs_.Row(row).Progress.clear();
    lvFIles_->Refresh();
    QStringList problems;
    if (!built.Skipped.empty()) {
        QStringList names;
        for (int row : built.Skipped)
            names << QString::fromStdString(jobs_.Row(row).Caption);
        problems << QString("Skipped, cannot be opened: %1").arg(names.join(", "));
    }
    for (const auto& [row, reason] : built.Failed)
        problems << QString("Failed: %1").arg(QString::fromStdString(reason));
    if (!problems.isEmpty())
        lblStatus_->setText(problems.join("\n"));
    if (TaskRows.empty()) {
        Converter_->ClearTasks();
        return;
    }
    SetListButtons(false);
    progress_->Start();
}

void TfrmMain::ConverterProgress(const TProgressInfo& info) {
    if (info.TaskIndex < 0 || info.TaskIndex >= static_cast<int>(TaskRows.size()))
        return;
    const int row = TaskRows[info.TaskIndex];
    const TProgressTexts texts =
        ProgressTexts(info, Converter_->TasksCount(), jobs_.Row(row).Caption);
    jobs_.Row(row).Progress = texts.RowText;
    lvFIles_->Refresh();
    progress_->ShowProgress(texts);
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
    int checked = 0;
    for (int row = 0; row < jobs_.Count(); ++row)
        checked += jobs_.Row(row).Checked;
    const TTerminateActions actions = TerminateActions(info, TaskRows, checked);
    if (actions.EndOfBatch) {
        SetListButtons(true);
        Converter_->ClearTasks();
        progress_->accept();
        return;
    }
    if (actions.Row < 0)
        return;
    jobs_.Row(actions.Row).Progress = "100%";
    lvFIles_->Refresh();
    progress_->TaskFinished();
    if (!actions.LastTask)
        return;
    if (progress_->ckOpen->isChecked())
        folders_.OpenFolder("OutPutDir", edDirectory_->text().toStdString(),
                            batchShell_ ? *batchShell_ : static_cast<TShellOpener&>(shell_));
    if (progress_->ckShutDown->isChecked()) {
        std::string error;
        if (!power_->PowerOff(error))
            messages_->Show(error, "Error", TMsgButtons::mbOk, TMsgIcon::miError);
    }
}
