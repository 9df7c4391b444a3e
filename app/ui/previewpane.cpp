/*
 * Runs the preview pane: a video panel, a seek bar, time labels, and play, pause, stop, previous,
 * next, snapshot, mute and volume controls, built with TPlayerRowBuilder and wired to a player the
 * pane owns. The player's file-open, position and state events come back through RoutePlayerEvents
 * to PlayerFileOpen, PlayerPosition and PlayerState. The flags PlayerPaused, PlayerStopped and
 * Seeking hold the pane's own view of the player and decide what clicks and position reports do.
 * Play, Previous and Next work through the job list's selected row. Volume and mute are kept in
 * settings_ under kSettingsSection.
 */
#include "previewpane.h"

#include "globalobject.h"
#include "joblistwidget.h"
#include "named.h"
#include "outputfolders.h"
#include "playerbuttons.h"
#include "skin.h"
#include "trackbar.h"
#include "utils.h"
#include "videopanel.h"

#include <QHBoxLayout>
#include <QImage>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace {

// The panel's minimum size is also the size the small snapshot is stretched to.
constexpr int kPanelWidth = 370;
constexpr int kPanelHeight = 240;
constexpr int kSeekBarWidth = 380;

// Seconds rounded to the nearest integer, from microseconds.
int64_t RoundedSeconds(int64_t us) {
    // Rounds half away from zero: 2,500,000 us gives 3 and 2,499,999 us gives 2.
    return static_cast<int64_t>(std::llround(static_cast<double>(us) / 1000000.0));
}

// A bitmap stretched to `width` x `height` without keeping proportions.
TBitmap Stretched(const TBitmap& source, int width, int height) {
    // Wraps the source's pixels as 3-byte BGR rows with the source's stride, so the wrapper reads
    // source's memory directly.
    const QImage wrapped(source.Bits(), source.Width(), source.Height(), source.RowBytes(),
                         QImage::Format_BGR888);
    // convertToFormat makes the scaled result BGR888 again, so each row holds width*3 pixel bytes.
    const QImage scaled =
        wrapped.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_BGR888);
    TBitmap out(width, height);
    // Copies one row at a time, only the width*3 pixel bytes, because the two images' row strides
    // need not match.
    for (int y = 0; y < height; ++y)
        std::copy_n(scaled.constScanLine(y), width * 3, out.ScanLine(y));
    return out;
}

} // namespace

TPreviewPane::TPreviewPane(TIniFile settings, TJobList& jobs, TJobListWidget* list,
                           TOutputFolders& folders, TShellOpener& shell, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), jobs_(jobs), list_(list), folders_(folders),
      shell_(shell), player_(std::make_unique<player::TCustomPlayer>()) {
    setObjectName("PreviewPane");
    // The pane grows with the window; the picture keeps its shape inside.
    setMinimumWidth(kSeekBarWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Controls are built before they are connected and before events are routed, because the
    // handlers use the widget pointers.
    BuildControls();
    ConnectControls();
    RoutePlayerEvents(*player_, this);

    // Initially stopped.
    SetButtons(true, false, false, false);
    // Previous and Next stay off until UpdatePreviousNext runs on the first play.
    imgbtnPre_->setEnabled(false);
    imgbtnNext_->setEnabled(false);
    trcPreview_->setEnabled(false);
}

// The picture, the seek bar, the times, and the row of buttons with the
// volume at its end.
void TPreviewPane::BuildControls() {
    auto* column = new QVBoxLayout(this);
    // No margins, so the panel and rows reach the pane's edges.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    videoPanel_ = NewNamed<TVideoPanel>("pan1", this);
    videoPanel_->setMinimumSize(kPanelWidth, kPanelHeight);
    videoPanel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Stretch factor 1 gives the panel all extra height.
    column->addWidget(videoPanel_, 1);

    const TPlayerRowBuilder build{this};
    trcPreview_ = build.SeekBar(ColourFromBgr(5977112));
    trcPreview_->setMinimumWidth(kSeekBarWidth);
    column->addWidget(trcPreview_);
    column->addLayout(build.TimeRow(lblTime_, lblPTS_, kStoppedTime));

    imgbtnPlay_ = build.Button("imgbtnPlay", "Play", TPaneGlyph::Play);
    imgbtnPause_ = build.Button("imgbtnPause", "Pause", TPaneGlyph::Pause);
    imgbtnStop_ = build.Button("imgbtnStop", "Stop", TPaneGlyph::Stop);
    imgbtnPre_ = build.Button("imgbtnPre", "Previous", TPaneGlyph::Previous);
    imgbtnNext_ = build.Button("imgbtnNext", "Next", TPaneGlyph::Next);
    imgbtnSnap_ = build.Button("imgbtnSnap", "Snapshot", TPaneGlyph::Snapshot);
    imgbtnMute_ = build.Button("imgbtnMute", "Mute"); // ShowSpeaker draws it
    trcVolume_ = build.VolumeBar();
    column->addLayout(build.ControlRow(
        {imgbtnPlay_, imgbtnPause_, imgbtnStop_, imgbtnPre_, imgbtnNext_, imgbtnSnap_}, imgbtnMute_,
        trcVolume_));

    // The hidden log: what the player's probe says about the opened file.
    mmoLog_ = NewNamed<QPlainTextEdit>("mmoLog", this);
    mmoLog_->setReadOnly(true);
    mmoLog_->hide();
}

void TPreviewPane::ConnectControls() {
    connect(imgbtnPlay_, &QToolButton::clicked, this, [this] { imgbtnPlayClick(); });
    connect(imgbtnPause_, &QToolButton::clicked, this, [this] { imgbtnPauseClick(); });
    connect(imgbtnStop_, &QToolButton::clicked, this, [this] { imgbtnStopClick(); });
    connect(imgbtnPre_, &QToolButton::clicked, this, [this] { imgbtnPreClick(); });
    connect(imgbtnNext_, &QToolButton::clicked, this, [this] { imgbtnNextClick(); });
    connect(imgbtnSnap_, &QToolButton::clicked, this, [this] { imgbtnSnapClick(); });
    // Mute reacts on press rather than click, so it toggles as soon as the button goes down.
    connect(imgbtnMute_, &QToolButton::pressed, this, [this] { imgbtnMuteClick(); });
    // While the user holds the seek bar, Seeking keeps PlayerPosition from moving it.
    connect(trcPreview_, &TTrackBar::Pressed, this, [this] { Seeking = true; });
    connect(trcPreview_, &TTrackBar::Released, this, [this] {
        // Seeks only if Seeking is still set from the press.
        if (Seeking)
            SeekToBar();
    });
    // Each volume change reaches the player, is stored in settings and redraws the speaker.
    connect(trcVolume_, &TTrackBar::PositionChanged, this, [this](int volume) {
        player_->SetAudioVolume(volume);
        settings_.WriteInteger(kSettingsSection, "volume", volume);
        ShowSpeaker();
    });
}

TPreviewPane::~TPreviewPane() {
    // The player's events must not reach a pane that is going away.
    DetachPlayerEvents(*player_);
    // Ending the player may let the event loop run (paints included): it
    // goes while the pane's members are still whole.
    player_->Stop(true);
    player_.reset();
}

QToolButton* TPreviewPane::Button(const char* name) const {
    // Looks the button up by object name among the pane's children; an unknown name gives null.
    return findChild<QToolButton*>(name);
}

void TPreviewPane::SetButtons(bool play, bool pause, bool stop, bool snap) {
    imgbtnPlay_->setEnabled(play);
    imgbtnPause_->setEnabled(pause);
    imgbtnStop_->setEnabled(stop);
    imgbtnSnap_->setEnabled(snap);
}

int TPreviewPane::LastSelectedRow() const {
    // No selection counts as row 0.
    return jobs_.Selected() >= 0 ? jobs_.Selected() : 0;
}

void TPreviewPane::SelectRow(int row) {
    // A row outside the widget is not made current but is still passed to jobs_.Select.
    if (list_ && row >= 0 && row < list_->topLevelItemCount()) {
        list_->setCurrentItem(list_->topLevelItem(row));
        list_->setFocus();
    }
    jobs_.Select(row);
}

void TPreviewPane::UpdatePreviousNext() {
    const int row = LastSelectedRow();
    imgbtnPre_->setEnabled(row > 0);
    // With 3 jobs at row 2, Next is off. With an empty list, row 0 gives 1 != 0, so the Empty test
    // is what keeps Next off.
    imgbtnNext_->setEnabled(row + 1 != jobs_.Count() && !jobs_.Empty());
}

void TPreviewPane::RestoreVolume() {
    const int volume = ReadPreviewVolume(settings_);
    {
        // Showing the stored volume stores nothing.
        const QSignalBlocker quiet(trcVolume_);
        trcVolume_->SetPosition(volume);
    }
    // The blocked signal did not reach the player, so the volume is set on it here.
    player_->SetAudioVolume(volume);
    // Only a stored 1 means muted; any other value means sound on.
    ShowMute(settings_.ReadInteger(kSettingsSection, "mute", 0) == 1);
}

void TPreviewPane::ShowMute(bool mute) {
    // muted_ drives the toggle in imgbtnMuteClick and the crossed-out speaker.
    muted_ = mute;
    player_->SetMute(mute);
    ShowSpeaker();
}

void TPreviewPane::ShowSpeaker() {
    // The speaker is crossed out whenever nothing is heard.
    const bool silent = muted_ || trcVolume_->Position() == 0;
    imgbtnMute_->setIcon(PaneGlyph(silent ? TPaneGlyph::Muted : TPaneGlyph::Volume));
}

void TPreviewPane::imgbtnPlayClick() {
    UpdatePreviousNext();
    // A paused pane resumes in place instead of reopening, and the player resumes only if it is
    // really paused.
    if (PlayerPaused) {
        PlayerPaused = false;
        PlayerStopped = false;
        SetButtons(false, true, true, true);
        if (player_->Paused())
            player_->Resume();
        return;
    }
    // The libraries are loaded on the first play from ProgramFolder() + "LibAV". A failure only
    // goes to the hidden log, and nothing else changes.
    if (!player_->LibrariesLoaded() && !player_->LoadLibraries(ProgramFolder() + "LibAV")) {
        mmoLog_->appendPlainText(QString::fromStdString(player_->LastErrMsg()));
        return;
    }
    // An empty list sets PlayAfterAdd and runs RunAdd if one is set; nothing plays now.
    if (jobs_.Empty()) {
        PlayAfterAdd = true;
        if (RunAdd)
            RunAdd();
        return;
    }
    // With no selection, row 0 is selected and played.
    if (jobs_.Selected() < 0)
        SelectRow(0);
    // The selected row's Caption is opened as the file path.
    OpenAndPlay(jobs_.Row(jobs_.Selected()).Caption);
}

void TPreviewPane::PlayPath(const std::string& file) {
    UpdatePreviousNext();
    // Same library check as Play, but the path comes from the caller instead of the job list.
    if (!player_->LibrariesLoaded() && !player_->LoadLibraries(ProgramFolder() + "LibAV")) {
        mmoLog_->appendPlainText(QString::fromStdString(player_->LastErrMsg()));
        return;
    }
    OpenAndPlay(file);
}

void TPreviewPane::OpenAndPlay(const std::string& file) {
    // Every button is off while Open runs; each branch below turns the right ones back on.
    SetButtons(false, false, false, false);
    if (!player_->Open(file, videoPanel_)) {
        // The file cannot be played: the pane stays stopped and says why.
        const QString reason = QString::fromStdString(player_->LastErrMsg());
        mmoLog_->appendPlainText(reason);
        SetButtons(true, false, false, false);
        PlayerStopped = true;
        playingFile_.clear();
        // Only the part after the last '/' is shown: "/v/a.mp4" gives "a.mp4".
        const QString name = QString::fromStdString(file).section('/', -1);
        emit Status(QString("Cannot play %1: %2").arg(name, reason));
        return;
    }
    playingFile_ = file;
    PlayerStopped = false;
    PlayerPaused = false;
    // PlayerFileOpen turns the bar off again if the duration is zero.
    trcPreview_->setEnabled(true);
    SetButtons(false, true, true, true);
}

void TPreviewPane::imgbtnPauseClick() {
    // A second Pause click does nothing.
    if (PlayerPaused)
        return;
    if (!player_->Paused())
        player_->Pause();
    PlayerPaused = true;
    PlayerStopped = false;
    SetButtons(true, false, true, true);
}

void TPreviewPane::imgbtnStopClick() {
    // A paused player is resumed before it is stopped, the same order as
    // TPlayerButtons::StopPlayer.
    if (player_->Playing() && player_->Paused())
        player_->Resume();
    player_->Stop(true);
    playingFile_.clear();
    trcPreview_->SetPosition(0);
    trcPreview_->setEnabled(false);
    PlayerStopped = true;
    PlayerPaused = false;
    SetButtons(true, false, false, false);
    lblTime_->setText(kStoppedTime);
    lblPTS_->setText(kStoppedTime);
    // Clears and repaints the panel, so the last frame does not stay on screen.
    videoPanel_->Clear();
    videoPanel_->update();
}

void TPreviewPane::PlayRow(int row) {
    // Out-of-range rows are ignored.
    if (row < 0 || row >= jobs_.Count())
        return;
    SelectRow(row);
    // Clearing PlayerPaused makes imgbtnPlayClick open the new row instead of resuming the old
    // file.
    PlayerPaused = false;
    imgbtnPlayClick();
}

void TPreviewPane::imgbtnPreClick() {
    const int row = LastSelectedRow();
    // Previous does nothing at row 0 or with no selection.
    if (row <= 0)
        return;
    PlayRow(row - 1);
}

void TPreviewPane::imgbtnNextClick() {
    const int row = LastSelectedRow();
    // Next does nothing at the last row.
    if (row + 1 >= jobs_.Count())
        return;
    PlayRow(row + 1);
}

void TPreviewPane::imgbtnMuteClick() {
    const bool mute = !muted_;
    ShowMute(mute);
    // Stored as 1 or 0, the values RestoreVolume and PlayerFileOpen read back.
    settings_.WriteInteger(kSettingsSection, "mute", mute ? 1 : 0);
}

void TPreviewPane::imgbtnSnapClick() {
    const TBitmap& frame = player_->CurrentFrame();
    // A width of 0 or less means there is no frame yet, so nothing is saved.
    if (frame.Width() <= 0)
        return;
    const TBitmap full = frame;
    // The small copy is stretched to 370 x 240 without keeping proportions.
    const TBitmap small = Stretched(full, kPanelWidth, kPanelHeight);
    const std::string folder = folders_.EnsureFolder("SnapOutPutDir");
    // A file that cannot be written raises; the application's exception
    // handler shows the reason.
    const std::vector<std::string> written =
        SaveSnapshots(full, small, folder, ReadSnapshotChoice(settings_));
    emit Status(SnapshotStatus(folder, written));
    std::string error;
    shell_.Open(folder, error); // the status line has said where it went
}

void TPreviewPane::SeekToBar() {
    // A zero maximum would divide by zero, so no seek happens; Seeking is still released below.
    if (trcPreview_->Maximum() > 0) {
        // Position as a fraction of the duration: 190 of 380 on a 60,000,000 us file seeks to
        // 30,000,000 us, with trunc dropping any part of a microsecond.
        const double fraction =
            static_cast<double>(trcPreview_->Position()) / trcPreview_->Maximum();
        player_->Seek(0, false, static_cast<int64_t>(std::trunc(fraction * PlayDuration)));
    }
    // The position events of the old place still arrive for a moment; the
    // bar ignores them until the seek has settled.
    QTimer::singleShot(300, this, [this] { Seeking = false; });
}

void TPreviewPane::PlayerFileOpen(int64_t duration, int32_t frameWidth, int32_t frameHeight,
                                  int32_t& screenWidth, int32_t& screenHeight) {
    // The probe's dump goes to the log first, then the duration and frame size.
    const std::string dump = player_->Probe().DumpText();
    if (!dump.empty())
        mmoLog_->appendPlainText(QString::fromStdString(dump));
    mmoLog_->appendPlainText(QString::fromStdString(
        FormatText("duration: %f, frame size: %dx%d", static_cast<double>(duration) / 1000000.0,
                   frameWidth, frameHeight)));
    // The panel's current size is handed back to the player through the reference parameters.
    screenWidth = videoPanel_->width();
    screenHeight = videoPanel_->height();
    PlayDuration = duration;
    lblPTS_->setText(QString::fromStdString(TimeText(RoundedSeconds(duration))));
    // One bar step per pixel: a bar 380 pixels wide runs from 0 to 380.
    trcPreview_->SetMaximum(trcPreview_->width());
    // A zero or negative duration leaves the bar off.
    trcPreview_->setEnabled(duration > 0);
    // The newly opened file gets the current volume and the stored mute setting.
    player_->SetAudioVolume(trcVolume_->Position());
    player_->SetMute(settings_.ReadInteger(kSettingsSection, "mute", 0) == 1);
    Seeking = true;
    trcPreview_->SetPosition(0);
    // Leaves Seeking false whatever it was, so the new file's position reports move the bar.
    Seeking = false;
}

void TPreviewPane::PlayerPosition(int64_t time) {
    // A report still on its way when the file ended or was stopped must not
    // move the reset bar and labels again.
    if (PlayerStopped)
        return;
    // The time label changes even while the user holds the bar.
    lblTime_->setText(QString::fromStdString(TimeText(RoundedSeconds(time))));
    // The product is computed in 64 bits before the division: 380 * 30,000,000 / 60,000,000 = 190.
    if (!Seeking && PlayDuration > 0)
        trcPreview_->SetPosition(
            static_cast<int>(int64_t{trcPreview_->Maximum()} * time / PlayDuration));
}

void TPreviewPane::PlayerState(player::TPlayState state) {
    // Only the end of the file matters here; pause and stop follow the pane's own clicks.
    if (state != player::psEnd)
        return;
    trcPreview_->SetPosition(0);
    // Rewinds to time 0 and pauses there, yet the pane counts as stopped, so the next Play opens
    // the selected row again.
    player_->Seek(4, false, 0);
    player_->Pause();
    PlayerPaused = false;
    // PlayerStopped makes PlayerPosition ignore reports that arrive late.
    PlayerStopped = true;
    SetButtons(true, false, false, false);
    trcPreview_->setEnabled(false);
    lblTime_->setText(kStoppedTime);
    lblPTS_->setText(kStoppedTime);
}
