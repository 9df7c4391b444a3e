// The trim dialog: plays one job's source file in its own player and lets
// the user mark the time range the batch converts, with a start mark and an
// end mark on the range bar trcPosition. Ok stores the range in the job
// record (microseconds) and the trimmed length in the row.
//
// Made once and reused: Execute(row) shows it modally for one row.
#pragma once

#include "component.h"
#include "globalobject.h"
#include "joblist.h"
#include "playerbuttons.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include <cstdint>
#include <memory>
#include <string>

class TTrackBar;
class TVideoPanel;

// What Ok makes of a marked range (whole seconds) in a file of
// `durationSec` seconds.
struct TTrimRange {
    int64_t TrimStart = 0;   // microseconds; 0: from the beginning
    int64_t TrimLength = 0;  // microseconds; 0: to the end
    int64_t LengthSec = 0;   // the trimmed length shown in the row
    bool ShowLength = false; // false: the row's "Trimmed Length" cell stays as it is
};
TTrimRange TrimRangeFor(int64_t startSec, int64_t endSec, int64_t durationSec);

class TfrmTrim : public QDialog {
    Q_OBJECT
public:
    // Geometry of the range bar the mark arithmetic works with.
    static constexpr int kBarLeft = 32, kBarTop = 473, kBarWidth = 838, kBarHeight = 20;
    static constexpr int kMarkWidth = 16;
    static constexpr int kUsableWidth = kBarWidth - kMarkWidth; // U
    static constexpr int kHalfMark = kMarkWidth / 2;            // h

    explicit TfrmTrim(TGlobalObject& global, QWidget* parent = nullptr);
    ~TfrmTrim() override;

    // Shows the dialog modally for `row` (its Caption is the file to play,
    // its Record the job). True when Ok closed it; Ok has then written the
    // record and, when the range is not empty, row.TrimmedLength.
    bool Execute(TJobRow& row);
    // The job the next showing edits (Execute sets it; tests set it and
    // call show()).
    void SetJob(TJobRow* row) { row_ = row; }

    void imgbtnPlayClick();
    void imgbtnpauseClick();
    void imgbtnStopClick();
    void btnDefaultClick();
    void btnOkClick();

    // The range bar's mouse, x on the bar.
    void trcPositionMouseDown(Qt::MouseButton button, int x);
    void trcPositionMouseMove(Qt::MouseButtons buttons, int x);
    void trcPositionMouseUp(int x);

    // Player events (public for tests that drive the dialog without media).
    void PlayerFileOpen(int64_t duration, int32_t& screenWidth, int32_t& screenHeight);
    void PlayerPosition(int64_t time);
    void PlayerState(player::TPlayState state);

    player::TCustomPlayer& Player() { return *player_; }
    // True while a file is open (its duration and marks are meaningful).
    bool FileOpen() const { return fileOpen_; }

    int64_t FileDurationUs = 0;
    int64_t FileDurationSec = 0;
    int64_t StartSec = 0;
    int64_t EndSec = 0;
    int32_t StartMarkX = 0;
    int32_t EndMarkX = 0;
    bool PlayerPaused = false;
    bool PlayerStopped = true;
    bool Seeking = false;

    QLabel* lblTitle = nullptr;
    QToolButton* btnClose = nullptr;
    TVideoPanel* imgPreview = nullptr;
    TTrackBar* trcPreview = nullptr;
    TTrackBar* trcPosition = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnpause = nullptr;
    QToolButton* imgbtnStop = nullptr;
    QLineEdit* edtStart = nullptr;
    QLineEdit* edtTrimLength = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblPTS = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildTitleBar();
    void BuildControls();
    void BuildPlayerControls();
    void BuildTrimFields();
    void ConnectControls();
    void ShowJob();
    bool LoadLibraries();
    bool OpenSource(const std::string& file);
    TPlayerButtons Buttons() const;
    void ShowRange();
    // Midpoint between the marks.
    double Midpoint() const { return (EndMarkX - StartMarkX) / 2.0 + StartMarkX; }
    void ChangeStartMark(int x);
    void ChangeEndMark(int x);
    // Press and release: the start mark left of the midpoint, then the end
    // mark right of it, up to `limit`.
    void MoveMarks(int x, int limit);
    // trunc(x / (width - half the thumb) * maximum), in range.
    int SliderPositionAt(int x) const;
    void SeekToSlider();
    void PaintRange(QPainter& painter, const TTrackBar& bar) const;

    TGlobalObject& global_;
    TJobRow* row_ = nullptr;
    std::unique_ptr<player::TCustomPlayer> player_;
    bool fileOpen_ = false;
    QPixmap startMark_, endMark_;
};
