/*
 * Runs a batch's progress window. The constructor lays out a preview, a grid of figures, two bars,
 * two end-of-batch options and the buttons, and Start resets everything, shows the window and
 * tells the converter to start. Progress reports pass through ShowProgress into batch_, whose
 * figures ShowFigures writes to the labels and the BatchPercent signal. Meanwhile a 100 ms timer
 * redraws the latest preview frame, letterboxed into preview_. Pause and resume go to both batch_
 * and the converter. Cancel, Escape and closing the window all end in Stop, and cancelled_ records
 * that the user ended the batch.
 */
#include "frmprogress.h"

#include "named.h"
#include "skin.h"
#include "snapshot.h"
#include "trackbar.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The preview area in pixels: each frame is scaled to fit inside it, and the snapshot saves it at
// this size.
constexpr int kPreviewWidth = 372;
constexpr int kPreviewHeight = 210;

// Gives the caption an object name through setObjectName, like the other controls.
QLabel* Caption(const char* name, const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TfrmProgress::TfrmProgress(TCustomConverter& converter, const TBitmap& previewFrame,
                           TIniFile settings, TOutputFolders& folders, QWidget* parent)
    : QDialog(parent), converter_(converter), previewFrame_(previewFrame),
      settings_(std::move(settings)), folders_(folders) {
    setObjectName("frmProgress");
    setWindowTitle("Progress");
    // Fixed at 420 by 540, so the window cannot be resized; ApplicationModal blocks input to every
    // other window while it shows.
    setFixedSize(420, 540);
    setWindowModality(Qt::ApplicationModal);

    auto* column = new QVBoxLayout(this);
    imgPreview = NewNamed<QLabel>("imgPreview", this);
    imgPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    column->addWidget(imgPreview, 0, Qt::AlignHCenter);

    column->addLayout(BuildFigures());

    progbarFile = NewNamed<QProgressBar>("progbarFile", this);
    progbarFile->setRange(0, 100);
    column->addWidget(progbarFile);
    lblBatch = NewNamed<QLabel>("lblBatch", this);
    column->addWidget(lblBatch);
    progbarBatch = NewNamed<QProgressBar>("progbarBatch", this);
    progbarBatch->setRange(0, 100);
    column->addWidget(progbarBatch);
    column->addStretch(1);

    ckShutDown = NewNamed<QCheckBox>("ckShutDown", "Shut down computer after conversion", this);
    ckOpen = NewNamed<QCheckBox>("ckOpen", "Open the output folder after conversion", this);
    column->addWidget(ckShutDown);
    column->addWidget(ckOpen);

    column->addLayout(BuildButtons());
    // Runs last because ConnectControls uses the pointers set above.
    ConnectControls();
}

// The figures of the running conversion, each beside its caption.
QGridLayout* TfrmProgress::BuildFigures() {
    auto* grid = new QGridLayout;
    lblTime = new QLabel(this);
    lblLength = new QLabel(this);
    lblSize = new QLabel(this);
    lblProgress = new QLabel(this);
    lblOutput = new QLabel(this);
    lblTime->setObjectName("lblTime");
    lblLength->setObjectName("lblLength");
    lblSize->setObjectName("lblSize");
    lblProgress->setObjectName("lblProgress");
    lblOutput->setObjectName("lblOutput");
    grid->addWidget(Caption("lbl1", "Current Time:", this), 0, 0);
    grid->addWidget(lblTime, 0, 1);
    grid->addWidget(Caption("lbl2", "Length:", this), 1, 0);
    grid->addWidget(lblLength, 1, 1);
    grid->addWidget(Caption("lbl3", "File Size:", this), 2, 0);
    grid->addWidget(lblSize, 2, 1);
    grid->addWidget(Caption("lbl4", "Progress:", this), 3, 0);
    grid->addWidget(lblProgress, 3, 1);
    grid->addWidget(Caption("lbl5", "File:", this), 4, 0);
    grid->addWidget(lblOutput, 4, 1);
    lblSpeed = NewNamed<QLabel>("lblSpeed", this);
    lblTimeLeft = NewNamed<QLabel>("lblTimeLeft", this);
    grid->addWidget(Caption("lbl6", "Speed:", this), 5, 0);
    grid->addWidget(lblSpeed, 5, 1);
    grid->addWidget(Caption("lbl7", "Time Left:", this), 6, 0);
    grid->addWidget(lblTimeLeft, 6, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Snapshot at the left; Pause, Resume and Cancel at the right.
QHBoxLayout* TfrmProgress::BuildButtons() {
    auto* buttons = new QHBoxLayout;
    imgbtnSnap = NewNamed<QToolButton>("imgbtnSnap", this);
    imgbtnSnap->setToolTip("Save snapshot picture");
    imgbtnSnap->setIcon(PaneGlyph(TPaneGlyph::Snapshot));
    btnPause = NewNamed<QPushButton>("btnPause", "Pause", this);
    btnResume = NewNamed<QPushButton>("btnResume", "Resume", this);
    btnCancel = NewNamed<QPushButton>("btnCancel", "Cancel", this);
    buttons->addWidget(imgbtnSnap);
    buttons->addStretch(1);
    buttons->addWidget(btnPause);
    buttons->addWidget(btnResume);
    buttons->addWidget(btnCancel);
    return buttons;
}

void TfrmProgress::ConnectControls() {
    connect(btnPause, &QPushButton::clicked, this, [this] { btnPauseClick(); });
    connect(btnResume, &QPushButton::clicked, this, [this] { btnResumeClick(); });
    // Cancel goes through close(), so closeEvent marks the batch cancelled and stops it.
    connect(btnCancel, &QPushButton::clicked, this, [this] { close(); });
    connect(imgbtnSnap, &QToolButton::clicked, this, [this] { imgbtnSnapClick(); });
    // The preview is redrawn ten times a second from previewFrame_, independent of progress
    // reports.
    previewTimer.setInterval(100);
    connect(&previewTimer, &QTimer::timeout, this, [this] { PreviewTimerTick(); });
}

// Resets the per-batch state before anything shows: cancelled_, the five task labels, the wall
// clock and batch_. It then fills the speed and time-left figures from the fresh batch_.
void TfrmProgress::Start(const std::vector<int64_t>& lengthsUs) {
    cancelled_ = false;
    for (QLabel* label : {lblTime, lblLength, lblSize, lblProgress, lblOutput})
        label->clear();
    clock_.start();
    batch_.Start(lengthsUs, 0);
    ShowFigures();
    // The open-folder option is checked again at every start, while the shut-down option keeps its
    // last state.
    ckOpen->setChecked(true);
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    // A fresh buffer in the background colour, so no picture from an earlier batch shows before
    // the first tick.
    preview_ = QImage(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    preview_.fill(ColourFromBgr(kPreviewBackground));
    imgPreview->setPixmap(QPixmap::fromImage(preview_));
    previewTimer.start();
    progbarFile->setRange(0, 100);
    progbarFile->setValue(0);
    show();
    converter_.StartTask(1);
}

void TfrmProgress::ShowProgress(const TProgressTexts& texts, const TProgressInfo& info) {
    // Gives batch_ the task's position and total, plus the wall time since Start in microseconds
    // (nsecsElapsed / 1000).
    batch_.Report(info.TaskIndex, info.CurrentDuration, info.TotalDuration,
                  clock_.nsecsElapsed() / 1000);
    ShowFigures();
    if (texts.Percent >= 0) {
        // The range is set again because an earlier report may have left the bar busy (range
        // 0..0).
        progbarFile->setRange(0, 100);
        progbarFile->setValue(texts.Percent);
        progbarFile->setFormat("%p%");
    } else {
        // No expected length: a busy bar with the time reached.
        progbarFile->setRange(0, 0);
        // The bar's text shows RowText in place of a percentage.
        progbarFile->setFormat(QString::fromStdString(texts.RowText));
    }
    lblTime->setText(QString::fromStdString(texts.Time));
    lblLength->setText(QString::fromStdString(texts.Length));
    lblSize->setText(QString::fromStdString(texts.Size));
    lblProgress->setText(QString::fromStdString(texts.Progress));
    lblOutput->setText(QString::fromStdString(texts.Output));
    // Emitted last, after every label holds the new report.
    emit ProgressShown();
}

void TfrmProgress::TaskEnded(int task) {
    batch_.TaskEnded(task);
    ShowFigures();
}

void TfrmProgress::ShowFigures() {
    const TBatchFigures figures = batch_.Figures();
    const QString speed = QString::fromStdString(figures.FileSpeed);
    // While batch_ is still estimating, the placeholder shows alone; otherwise " real time" is
    // appended to the speed.
    lblSpeed->setText(figures.FileSpeed == kEstimating ? speed : speed + " real time");
    lblTimeLeft->setText(QString::fromStdString(figures.FileLeft));
    // Two forms: the placeholder alone while estimating, else the batch's time left and its speed.
    lblBatch->setText(figures.BatchLeft == kEstimating
                          ? QString("All files: %1").arg(QString::fromStdString(figures.BatchLeft))
                          : QString("All files: %1 left at %2")
                                .arg(QString::fromStdString(figures.BatchLeft),
                                     QString::fromStdString(figures.BatchSpeed)));
    progbarBatch->setValue(figures.BatchPercent);
    emit BatchPercent(figures.BatchPercent);
}

void TfrmProgress::btnPauseClick() {
    batch_.Paused();
    converter_.PauseTasks();
    btnPause->setEnabled(false);
    btnResume->setEnabled(true);
    emit PausedChanged(true);
}

void TfrmProgress::btnResumeClick() {
    batch_.Paused();
    converter_.ResumeTasks();
    btnPause->setEnabled(true);
    btnResume->setEnabled(false);
    emit PausedChanged(false);
}

void TfrmProgress::PreviewTimerTick() {
    // A reference to the main window's buffer, read afresh on every tick.
    const TBitmap& frame = previewFrame_;
    // Until a frame with both sides positive exists, nothing is drawn and the last picture stays.
    if (frame.Width() <= 0 || frame.Height() <= 0)
        return;
    // Refilled first, so the bands around a frame of another shape show the background, not the
    // previous frame's pixels.
    preview_.fill(ColourFromBgr(kPreviewBackground));
    // a and b count the frame pixels that map onto one preview pixel across and down; the larger
    // one picks the side that fills the area.
    const double a = static_cast<double>(frame.Width()) / kPreviewWidth;
    const double b = static_cast<double>(frame.Height()) / kPreviewHeight;
    QRect target;
    if (a >= b) {
        // Wider than the area: full width, with equal bands above and below. For 1920 x 800, a =
        // 5.16 and the scaled height is 155, so margin = lround(27.5) = 28 and the target is
        // 0,28,372,154.
        const int margin = static_cast<int>(std::lround((kPreviewHeight - frame.Height() / a) / 2));
        target = QRect(0, margin, kPreviewWidth, kPreviewHeight - 2 * margin);
    } else {
        // Taller than the area: full height, with bands at the sides. For 720 x 576, b = 2.74 and
        // the scaled width is 262.5, so margin = lround(54.75) = 55 and the target is
        // 55,0,262,210.
        const int margin = static_cast<int>(std::lround((kPreviewWidth - frame.Width() / b) / 2));
        target = QRect(margin, 0, kPreviewWidth - 2 * margin, kPreviewHeight);
    }
    // Wraps the frame's 24-bit BGR rows, RowBytes apart, without copying them, so previewFrame_
    // must stay unchanged while it is drawn.
    const QImage source(frame.Bits(), frame.Width(), frame.Height(), frame.RowBytes(),
                        QImage::Format_BGR888);
    QPainter p(&preview_);
    // Filtered scaling rather than nearest-pixel.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, source);
    p.end();
    imgPreview->setPixmap(QPixmap::fromImage(preview_));
}

void TfrmProgress::imgbtnSnapClick() {
    // No snapshot before any frame has arrived.
    if (previewFrame_.Width() <= 0)
        return;
    const TBitmap full = previewFrame_;
    const QImage shown = preview_.convertToFormat(QImage::Format_BGR888);
    TBitmap small(shown.width(), shown.height());
    // Copied row by row, width * 3 bytes each, because each side keeps its own row stride.
    for (int y = 0; y < shown.height(); ++y)
        std::copy_n(shown.constScanLine(y), shown.width() * 3, small.ScanLine(y));
    // The folder comes from folders_ under the SnapOutPutDir key, and the settings decide which
    // pictures are saved. Status then carries the outcome to the main window.
    const std::string folder = folders_.EnsureFolder("SnapOutPutDir");
    emit Status(
        SnapshotStatus(folder, SaveSnapshots(full, small, folder, ReadSnapshotChoice(settings_))));
}

void TfrmProgress::Stop() {
    // Redrawing stops before the converter stops its tasks.
    previewTimer.stop();
    converter_.StopTasks(true);
}

// Escape ends here: it marks the batch cancelled, then QDialog::reject calls done, which stops it.
void TfrmProgress::reject() {
    cancelled_ = true;
    QDialog::reject();
}

// Accept and reject both pass through done, so each of them stops the batch.
void TfrmProgress::done(int result) {
    Stop();
    QDialog::done(result);
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
    // Set before stopping: the end of the batch may be delivered while the
    // stop waits for the worker.
    if (isVisible())
        cancelled_ = true;
    Stop();
    QDialog::closeEvent(event);
}
