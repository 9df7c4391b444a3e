// The progress window of a batch: the latest preview frame, the current
// task's time, length, size, number and file, its percentage, speed and
// time left, the whole batch's share done and time left, pause,
// resume and cancel, the two end-of-batch options and a snapshot button.
// Shown modal; showing it starts the batch, closing it stops the batch.
#pragma once

#include "batchestimate.h"
#include "batchrun.h"
#include "bitmap.h"
#include "converter.h"
#include "inifile.h"
#include "outputfolders.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    // `previewFrame` is the main window's copy of the latest preview frame.
    TfrmProgress(TCustomConverter& converter, const TBitmap& previewFrame, TIniFile settings,
                 TOutputFolders& folders, QWidget* parent = nullptr);

    // Shows the window (modal) and starts the batch; `lengthsUs`: the source
    // time of each task (0: unknown), which weighs it in the batch's bar.
    void Start(const std::vector<int64_t>& lengthsUs);
    // A progress report: the task's texts, its speed and time left and the
    // batch's.
    void ShowProgress(const TProgressTexts& texts, const TProgressInfo& info);
    // The current task finished.
    void TaskFinished() { progbarFile->setValue(100); }
    // A task ended in any way: the batch's bar counts it as done.
    void TaskEnded(int task);

    void btnPauseClick();
    void btnResumeClick();
    // Saves the preview frame: full size and as shown (372 x 210).
    void imgbtnSnapClick();
    // Draws the preview frame into imgPreview (previewTimer, every 100 ms).
    void PreviewTimerTick();

    // The user stopped the batch (Cancel, Escape or closing the window).
    bool Cancelled() const { return cancelled_; }

    // The preview area as shown.
    QImage PreviewImage() const { return preview_; }

    QLabel* lblTime = nullptr;
    QLabel* lblLength = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblOutput = nullptr;
    QProgressBar* progbarFile = nullptr;
    QLabel* lblSpeed = nullptr;           // the file's speed, "2.4x real time"
    QLabel* lblTimeLeft = nullptr;        // the file's time left
    QLabel* lblBatch = nullptr;           // the batch's speed and time left
    QProgressBar* progbarBatch = nullptr; // all checked rows, weighted by length
    QCheckBox* ckShutDown = nullptr;
    QCheckBox* ckOpen = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnCancel = nullptr;
    QToolButton* imgbtnSnap = nullptr;
    QLabel* imgPreview = nullptr;

signals:
    // Pause and resume change the main window's buttons too.
    void PausedChanged(bool paused);
    // A progress report was shown (while the task's worker waits for it).
    void ProgressShown();
    // A line for the main window's status line (where a snapshot went).
    void Status(const QString& text);
    // The batch's share done, 0..100 (the taskbar entry shows it).
    void BatchPercent(int percent);

protected:
    void reject() override;
    void done(int result) override;
    void closeEvent(QCloseEvent* event) override;

private:
    class QGridLayout* BuildFigures();
    class QHBoxLayout* BuildButtons();
    void ConnectControls();
    void Stop();
    void ShowFigures();

    TCustomConverter& converter_;
    const TBitmap& previewFrame_;
    TIniFile settings_;
    TOutputFolders& folders_;
    QTimer previewTimer;
    QImage preview_; // imgPreview's picture, 372 x 210
    bool cancelled_ = false;
    TBatchProgress batch_;
    QElapsedTimer clock_; // the wall time of the progress reports
};

// The colour behind the preview frame (red A6, green CB, blue F0).
inline constexpr uint32_t kPreviewBackground = 15780518;
