#include "frmtrim.h"

#include "dialogbuttons.h"
#include "named.h"
#include "skin.h"
#include "snapshot.h"
#include "trackbar.h"
#include "utils.h"
#include "videopanel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kDialogWidth = 902;
constexpr int kDialogHeight = 585;
constexpr int kSliderThumbWidth = 13;
constexpr double kSliderHalfThumb = kSliderThumbWidth / 2.0;
const QColor kBandColour(32, 75, 139);
const QColor kRangeColour(255, 153, 0);

QString TimeString(int64_t seconds) {
    return QString::fromStdString(TimeText(seconds));
}

// A mark of the range bar, 16 x 20: a white post at the outer edge with a
// white flag, edged in the range's colour, pointing into the range. The end mark is the start mark
// mirrored.
QPixmap MarkPicture(bool start) {
    QPixmap mark(TfrmTrim::kMarkWidth, TfrmTrim::kBarHeight);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const int post = start ? 1 : TfrmTrim::kMarkWidth - 4;
    p.drawRect(post, 1, 3, TfrmTrim::kBarHeight - 2);
    p.setPen(QPen(kRangeColour, 1));
    const int tip = start ? TfrmTrim::kMarkWidth - 1 : 0;
    const int base = start ? post + 3 : post;
    p.drawPolygon(QPolygon({QPoint(base, 2), QPoint(tip, 7), QPoint(base, 12)}));
    return mark;
}

// The slider's thumb, 13 pixels wide.
QPixmap SliderThumb() {
    QPixmap thumb(kSliderThumbWidth, 15);
    thumb.fill(Qt::transparent);
    QPainter p(&thumb);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(24, 52, 91));
    p.setBrush(QColor(236, 240, 246));
    p.drawRoundedRect(QRectF(0.5, 0.5, kSliderThumbWidth - 1, 14), 3, 3);
    return thumb;
}

// v rounded to the nearest integer, an exact half to the even neighbour.
int64_t RoundHalfEven(double v) {
    const double floor = std::floor(v);
    const double fraction = v - floor;
    if (fraction > 0.5)
        return static_cast<int64_t>(floor) + 1;
    if (fraction < 0.5)
        return static_cast<int64_t>(floor);
    return static_cast<int64_t>(std::fmod(floor, 2.0) == 0 ? floor : floor + 1);
}

} // namespace

TTrimRange TrimRangeFor(int64_t startSec, int64_t endSec, int64_t durationSec) {
    TTrimRange range;
    int64_t length = durationSec;
    if (startSec >= 0 && endSec > 0 && startSec < endSec && endSec <= durationSec)
        length = endSec - startSec;
    if (length <= 0)
        return range; // nothing to cut: the whole file, the row unchanged
    range.TrimStart = startSec > 0 ? startSec * 1000000 : 0;
    range.TrimLength = length < durationSec ? length * 1000000 : 0;
    range.LengthSec = length;
    range.ShowLength = true;
    return range;
}

TfrmTrim::TfrmTrim(TGlobalObject& global, QWidget* parent)
    : QDialog(parent), global_(global), player_(std::make_unique<player::TCustomPlayer>()) {
    setObjectName("frmTrim");
    setWindowTitle("Trim");
    // The desktop's own frame; the skinned strip inside is only a look.
    setWindowFlags(Qt::Dialog);
    setFixedSize(kDialogWidth, kDialogHeight);
    setStyleSheet("QDialog#frmTrim { background: rgb(236,240,246); }");
    startMark_ = MarkPicture(true);
    endMark_ = MarkPicture(false);
    BuildControls();

    player_->Hook = true;
    RoutePlayerEvents(*player_, this);
    LoadLibraries();
}

TfrmTrim::~TfrmTrim() {
    // The player's events must not reach a dialog that is going away.
    DetachPlayerEvents(*player_);
    // Ending the player lets the event loop run (paints included) while the
    // dialog's members are still whole: it goes first, and the range bar
    // stops drawing with the dialog's pictures.
    trcPosition->SetPainter(nullptr);
    player_->Stop(true);
    player_.reset();
}

QWidget* TfrmTrim::BuildTitleBar() {
    lblTitle = NewNamed<QLabel>("lblTitle", "Trim", this);
    std::vector<QToolButton*> buttons;
    // dragging the dialog by its title bar: eventFilter
    QWidget* bar = MakeTitleBar(this, lblTitle, {{"btnClose", "X", "Close"}}, &buttons);
    bar->setGeometry(0, 0, kDialogWidth, 30);
    btnClose = buttons[0];
    connect(btnClose, &QToolButton::clicked, this, &QDialog::reject);
    return bar;
}

void TfrmTrim::BuildControls() {
    BuildTitleBar();
    BuildPlayerControls();
    BuildTrimFields();
    ConnectControls();
    Buttons().Enable(true, false, false);
    trcPreview->setEnabled(false);
}

// The picture, the slider with the times, the range bar and the player's
// buttons.
void TfrmTrim::BuildPlayerControls() {
    imgPreview = NewNamed<TVideoPanel>("imgPreview", this);
    imgPreview->setGeometry(kBarLeft, 40, kBarWidth, 370);

    const TPlayerRowBuilder build{this};
    trcPreview = build.SeekBar();
    trcPreview->setGeometry(kBarLeft, 416, kBarWidth, 17);
    trcPreview->SetThumb(SliderThumb());
    trcPreview->SetMouseMovesThumbs(false);
    trcPreview->SetMaximum(0);

    lblTime = NewNamed<QLabel>("lblTime", this);
    lblTime->setGeometry(kBarLeft, 437, 120, 18);
    lblPTS = NewNamed<QLabel>("lblPTS", this);
    lblPTS->setGeometry(kBarLeft + kBarWidth - 120, 437, 120, 18);
    lblPTS->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    trcPosition = NewNamed<TTrackBar>("trcPosition", this);
    trcPosition->setFixedHeight(kBarHeight);
    trcPosition->setGeometry(kBarLeft, kBarTop, kBarWidth, kBarHeight);
    trcPosition->SetMouseMovesThumbs(false);
    trcPosition->SetMaximum(0);
    trcPosition->SetPainter(
        [this](QPainter& painter, const TTrackBar& bar) { PaintRange(painter, bar); });

    imgbtnPlay = build.Button("imgbtnPlay", "Play", TPaneGlyph::Play);
    imgbtnpause = build.Button("imgbtnpause", "Pause", TPaneGlyph::Pause);
    imgbtnStop = build.Button("imgbtnStop", "Stop", TPaneGlyph::Stop);
    imgbtnPlay->setGeometry(kBarLeft, 503, 28, 28);
    imgbtnpause->setGeometry(kBarLeft + 32, 503, 28, 28);
    imgbtnStop->setGeometry(kBarLeft + 64, 503, 28, 28);
}

// The trim's start and end, and Default, Ok and Cancel.
void TfrmTrim::BuildTrimFields() {
    auto* startCaption = new QLabel("Trim Start: ", this);
    startCaption->setGeometry(kBarLeft + 130, 506, 75, 22);
    edtStart = NewNamed<QLineEdit>("edtStart", this);
    ShowReadOnly(edtStart); // the marks on the range bar set it
    edtStart->setGeometry(kBarLeft + 205, 504, 80, 24);
    auto* endCaption = new QLabel("Trim End: ", this);
    endCaption->setGeometry(kBarLeft + 310, 506, 70, 22);
    edtTrimLength = NewNamed<QLineEdit>("edtTrimLength", this);
    ShowReadOnly(edtTrimLength);
    edtTrimLength->setGeometry(kBarLeft + 380, 504, 80, 24);

    const TDialogButtons buttons = MakeDialogButtons(this);
    btnDefault = buttons.Default;
    btnOk = buttons.Ok;
    btnCancel = buttons.Cancel;
    auto* foot = new QWidget(this);
    foot->setGeometry(kBarLeft - 11, 540, kBarWidth + 22, 40);
    foot->setLayout(buttons.Row);
}

void TfrmTrim::ConnectControls() {
    connect(imgbtnPlay, &QToolButton::clicked, this, [this] { imgbtnPlayClick(); });
    connect(imgbtnpause, &QToolButton::clicked, this, [this] { imgbtnpauseClick(); });
    connect(imgbtnStop, &QToolButton::clicked, this, [this] { imgbtnStopClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The slider: the thumb follows the held pointer.
    auto follow = [this](int x) { trcPreview->SetPosition(SliderPositionAt(x)); };
    connect(trcPreview, &TTrackBar::MouseDown, this, [follow](Qt::MouseButton button, int x) {
        if (button == Qt::LeftButton)
            follow(x);
    });
    connect(trcPreview, &TTrackBar::MouseMove, this, [follow](Qt::MouseButtons buttons, int x) {
        if (buttons & Qt::LeftButton)
            follow(x);
    });
    connect(trcPosition, &TTrackBar::MouseDown, this,
            [this](Qt::MouseButton button, int x) { trcPositionMouseDown(button, x); });
    connect(trcPosition, &TTrackBar::MouseMove, this,
            [this](Qt::MouseButtons buttons, int x) { trcPositionMouseMove(buttons, x); });
    connect(trcPosition, &TTrackBar::MouseUp, this,
            [this](Qt::MouseButton, int x) { trcPositionMouseUp(x); });
    // A left press on either bar makes the release seek to the slider's
    // place. The pressed bar holds the pointer until the release, so the
    // release reaches it wherever the pointer is; the bar's own handler
    // (the marks) runs first.
    for (TTrackBar* bar : {trcPreview, trcPosition}) {
        connect(bar, &TTrackBar::Pressed, this, [this] { Seeking = true; });
        connect(bar, &TTrackBar::Released, this, [this] {
            if (Seeking)
                SeekToSlider();
        });
    }
}

bool TfrmTrim::LoadLibraries() {
    if (player_->LibrariesLoaded())
        return true;
    return player_->LoadLibraries(ProgramFolder() + "LibAV");
}

bool TfrmTrim::Execute(TJobRow& row) {
    SetJob(&row);
    const bool ok = exec() == QDialog::Accepted;
    SetJob(nullptr);
    return ok;
}

void TfrmTrim::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        ShowJob();
}

void TfrmTrim::ShowJob() {
    trcPosition->setGeometry(kBarLeft, kBarTop, kBarWidth, kBarHeight);
    lblPTS->clear();
    lblTime->clear();
    // Until this row's file is open, Ok leaves the record alone.
    fileOpen_ = false;
    if (!row_ || !row_->Record || !LoadLibraries())
        return;
    if (!OpenSource(row_->Caption)) {
        // Nothing to mark in: the record stays as it is (Ok changes nothing).
        FileDurationUs = 0;
        FileDurationSec = 0;
        edtStart->clear();
        edtTrimLength->clear();
        trcPosition->update();
        return;
    }
    const TlvFilesRecord& job = *row_->Record;
    StartSec = job.TrimStart / 1000000;
    EndSec = job.TrimLength <= 0 ? FileDurationSec : (job.TrimStart + job.TrimLength) / 1000000;
    if (FileDurationSec > 0) {
        const auto markAt = [this](int64_t seconds) {
            return static_cast<int32_t>(
                RoundHalfEven(static_cast<double>(seconds) * kUsableWidth / FileDurationSec));
        };
        StartMarkX = markAt(StartSec);
        EndMarkX = markAt(EndSec);
    } else {
        StartMarkX = 0;
        EndMarkX = kUsableWidth;
    }
    Buttons().Enable(false, true, true);
    ShowRange();
}

bool TfrmTrim::OpenSource(const std::string& file) {
    if (!player_->Open(file, imgPreview)) {
        fileOpen_ = false;
        PlayerStopped = true;
        PlayerPaused = false;
        Buttons().Enable(true, false, false);
        trcPreview->setEnabled(false);
        return false;
    }
    fileOpen_ = true;
    PlayerStopped = false;
    PlayerPaused = false;
    return true;
}

TPlayerButtons TfrmTrim::Buttons() const {
    return {imgbtnPlay, imgbtnpause, imgbtnStop, trcPreview, lblTime, lblPTS};
}

void TfrmTrim::ShowRange() {
    edtStart->setText(TimeString(StartSec));
    edtTrimLength->setText(TimeString(EndSec));
    trcPosition->update();
}

void TfrmTrim::PlayerFileOpen(int64_t duration, int32_t& screenWidth, int32_t& screenHeight) {
    screenWidth = imgPreview->width();
    screenHeight = imgPreview->height();
    // A file without a duration has nothing to mark: no marks, no seeking.
    FileDurationUs = std::max<int64_t>(duration, 0);
    FileDurationSec = RoundHalfEven(static_cast<double>(FileDurationUs) / 1000000.0);
    lblPTS->setText(TimeString(FileDurationSec));
    trcPreview->SetMaximum(static_cast<int>(FileDurationSec));
    trcPosition->SetMaximum(static_cast<int>(FileDurationSec));
    player_->SetMute(global_.Settings().ReadInteger(kSettingsSection, "mute", 0) == 1);
    Seeking = false;
    trcPreview->setEnabled(FileDurationSec > 0);
    trcPreview->SetPosition(0);
}

void TfrmTrim::PlayerPosition(int64_t time) {
    // A report still on its way when the file ended or was stopped must not
    // move the reset slider and labels again.
    if (PlayerStopped)
        return;
    lblTime->setText(TimeString(RoundHalfEven(static_cast<double>(time) / 1000000.0)));
    if (!Seeking && FileDurationUs > 0)
        trcPreview->SetPosition(static_cast<int>(
            RoundHalfEven(static_cast<double>(FileDurationSec) * time / FileDurationUs)));
}

void TfrmTrim::PlayerState(player::TPlayState state) {
    // At the end the file rewinds and waits at its start.
    if (state == player::psPause || state == player::psStop || state == player::psEnd) {
        PlayerPaused = state == player::psPause;
        PlayerStopped = state != player::psPause;
    }
    Buttons().StateChanged(*player_, state);
}

void TfrmTrim::imgbtnPlayClick() {
    if (PlayerPaused) {
        if (player_->Paused())
            player_->Resume();
    } else if (PlayerStopped) {
        if (!row_ || !row_->Record || !LoadLibraries() ||
            !OpenSource(row_->Record->SourceFile.empty() ? row_->Caption
                                                         : row_->Record->SourceFile))
            return;
    }
    PlayerPaused = false;
    PlayerStopped = false;
    Buttons().Enable(false, true, true);
    trcPreview->setEnabled(FileDurationSec > 0);
}

void TfrmTrim::imgbtnpauseClick() {
    PlayerPaused = true;
    PlayerStopped = false;
    Buttons().PausePlayer(*player_);
}

void TfrmTrim::imgbtnStopClick() {
    Buttons().StopPlayer(*player_);
    PlayerStopped = true;
    PlayerPaused = false;
    imgPreview->Clear();
    imgPreview->update();
}

void TfrmTrim::btnDefaultClick() {
    StartSec = 0;
    EndSec = FileDurationSec;
    StartMarkX = 0;
    EndMarkX = kUsableWidth;
    edtStart->setText(kStoppedTime);
    edtTrimLength->setText(TimeString(FileDurationSec));
    trcPosition->update();
}

void TfrmTrim::btnOkClick() {
    if (row_ && row_->Record && fileOpen_) {
        const TTrimRange range = TrimRangeFor(StartSec, EndSec, FileDurationSec);
        row_->Record->TrimStart = range.TrimStart;
        row_->Record->TrimLength = range.TrimLength;
        if (range.ShowLength)
            row_->TrimmedLength = std::to_string(range.LengthSec);
    }
    accept();
}

void TfrmTrim::done(int result) {
    player_->Stop(false);
    Seeking = false;
    QDialog::done(result);
}

bool TfrmTrim::eventFilter(QObject* watched, QEvent* event) {
    if (watched->objectName() == "TitleBar" && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- the range bar ----

void TfrmTrim::ChangeStartMark(int x) {
    if (x < kHalfMark) {
        StartMarkX = 0;
        StartSec = 0;
    } else {
        StartMarkX = x - kHalfMark;
        StartSec = static_cast<int64_t>(std::trunc(static_cast<double>(x - kHalfMark) / kBarWidth *
                                                   FileDurationUs / 1000000.0));
    }
    trcPreview->SetPosition(static_cast<int>(StartSec));
    edtStart->setText(TimeString(StartSec));
    Seeking = true;
    trcPosition->update();
}

void TfrmTrim::ChangeEndMark(int x) {
    EndMarkX = x - kHalfMark;
    EndSec = static_cast<int64_t>(
        std::trunc(static_cast<double>(x - kHalfMark) / kUsableWidth * FileDurationUs / 1000000.0));
    trcPreview->SetPosition(static_cast<int>(EndSec));
    edtTrimLength->setText(TimeString(EndSec));
    Seeking = true;
    trcPosition->update();
}

void TfrmTrim::MoveMarks(int x, int limit) {
    if (!fileOpen_ || FileDurationSec <= 0)
        return;
    if (x <= Midpoint() && x > 0 && x <= limit)
        ChangeStartMark(x);
    if (x > Midpoint() && x <= limit)
        ChangeEndMark(x);
}

void TfrmTrim::trcPositionMouseDown(Qt::MouseButton button, int x) {
    if (button == Qt::LeftButton)
        MoveMarks(x, kUsableWidth);
}

void TfrmTrim::trcPositionMouseMove(Qt::MouseButtons buttons, int x) {
    // Marks a second or less apart stay where they are until the release.
    if ((buttons & Qt::LeftButton) && EndSec - StartSec >= 2)
        MoveMarks(x, kUsableWidth + kHalfMark);
}

void TfrmTrim::trcPositionMouseUp(int x) {
    MoveMarks(x, kUsableWidth);
}

void TfrmTrim::PaintRange(QPainter& p, const TTrackBar& bar) const {
    p.fillRect(bar.rect(), kBandColour);
    if (!fileOpen_ || FileDurationSec <= 0)
        return;
    const int top = (bar.height() - 4) / 2;
    if (EndMarkX + 2 > StartMarkX + 10)
        p.fillRect(QRect(StartMarkX + 10, top, EndMarkX + 2 - (StartMarkX + 10), 4), kRangeColour);
    if (EndMarkX <= kUsableWidth)
        p.drawPixmap(EndMarkX, 0, endMark_);
    if (StartMarkX >= 0)
        p.drawPixmap(StartMarkX, 0, startMark_);
}

// ---- seeking ----

int TfrmTrim::SliderPositionAt(int x) const {
    const double span = trcPreview->width() - kSliderHalfThumb;
    if (span <= 0)
        return 0;
    return static_cast<int>(std::trunc(x / span * trcPreview->Maximum()));
}

void TfrmTrim::SeekToSlider() {
    if (trcPreview->Maximum() > 0 && fileOpen_) {
        const double fraction = static_cast<double>(trcPreview->Position()) / trcPreview->Maximum();
        player_->Seek(0, false, static_cast<int64_t>(std::trunc(fraction * FileDurationUs)));
    }
    // The position events of the old place still arrive for a moment; the
    // slider ignores them until the seek has settled.
    QTimer::singleShot(300, this, [this] { Seeking = false; });
}
