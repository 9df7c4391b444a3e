/*
 * Crop and effect dialog for one job record. A player decodes the source into a hidden host panel,
 * and its hook copies each picture under a mutex. A 100 ms timer draws that copy into the preview
 * box and, after crop and effects, into the output box. The crop is edited with a rectangle
 * tracker over the fitted picture, with four margin spin boxes kept in step with it; margins are
 * held in preview pixels and turned into the source crop. Execute takes a record, the first show
 * opens the file and fills the controls, Ok writes everything back, and closing shuts the player
 * down once.
 */
#include "frmcrop.h"

#include "dialogbuttons.h"
#include "named.h"
#include "recttracker.h"
#include "skin.h"
#include "snapshot.h"
#include "trackbar.h"
#include "utils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The player's host window: the player needs a panel to play into, but the
// dialog draws the pictures it takes from the hook itself, so what the
// player shows here is dropped and the panel stays hidden.
class TCropHostPanel : public QWidget, public player::VideoSink {
public:
    // Sized to the preview box and hidden; ClientSize reports the same size to the player.
    explicit TCropHostPanel(QWidget* parent) : QWidget(parent) {
        setFixedSize(TfrmCrop::kPreviewWidth, TfrmCrop::kPreviewHeight);
        hide();
    }
    void ClientSize(int& width, int& height) override {
        width = TfrmCrop::kPreviewWidth;
        height = TfrmCrop::kPreviewHeight;
    }
    void ShowPicture(const player::TYuvPicture&, const player::TDisplayRect&, int, int) override {}
    void ShowImage(const TBitmap&) override {}
};

namespace {

// The colour of the empty picture boxes (red A6, green CA, blue F0).
const QColor kBoxColour(166, 202, 240);

// Whole seconds, an exact half going to the even neighbour.
int64_t RoundedSeconds(int64_t us) {
    // For example, 1 500 000 us gives 2 and 2 500 000 us also gives 2.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0));
}

QString TimeLabel(int64_t us) {
    return QString::fromStdString(TimeText(RoundedSeconds(us)));
}

} // namespace

// The columns must create the controls before ConnectControls and ConnectPlayer connect them, and
// the host panel must exist before the first show opens the file into it.
TfrmCrop::TfrmCrop(TGlobalObject& global, QWidget* parent)
    : QDialog(parent), global_(global), settings_(global.Settings()),
      player_(std::make_unique<player::TCustomPlayer>()) {
    setObjectName("frmCrop");
    setWindowTitle("Crop");
    setModal(true);
    setStyleSheet(QString("QDialog#frmCrop { background: %1; }").arg(kWindowColor.name()));

    auto* page = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    page->addLayout(columns);
    columns->addLayout(BuildPlayerColumn());
    columns->addLayout(BuildEditColumn());
    const TDialogButtons buttons = MakeDialogButtons(this);
    btnDefault = buttons.Default;
    btnOk = buttons.Ok;
    btnCancel = buttons.Cancel;
    page->addLayout(buttons.Row);

    // The host panel belongs to no layout; it exists only as the player's target.
    playerHost = NewNamed<TCropHostPanel>("pan1", this);

    ConnectControls();
    ConnectPlayer();

    ClearBox(imgPreview, previewImage_);
    ClearBox(imgOutput, outputImage_);
    // The timer runs from construction until ClosePlayer, and ticks before any frame has arrived
    // return at once.
    drawTimer.setInterval(100);
    connect(&drawTimer, &QTimer::timeout, this, [this] { DrawTimerTick(); });
    drawTimer.start();
    SetDesignedSize(this);
}

// Left: the source picture with the crop rectangle, and the player.
QLayout* TfrmCrop::BuildPlayerColumn() {
    auto* left = new QVBoxLayout;
    imgPreview = NewNamed<QLabel>("imgPreview", this);
    imgPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    left->addWidget(imgPreview);
    // The tracker is a child of imgPreview, so its bounds are in preview-box pixels, the same
    // space as PictureRect.
    RectTracker = NewNamed<TRectTracker>("RectTracker", imgPreview);
    RectTracker->hide();

    const TPlayerRowBuilder build{this};
    trcPreview = build.SeekBar();
    trcPreview->setFixedWidth(kSeekBarWidth);
    left->addWidget(trcPreview, 0, Qt::AlignHCenter);
    left->addLayout(build.TimeRow(lblTime, lblPTS, QString()));

    imgbtnPlay = build.Button("imgbtnPlay", "Play", TPaneGlyph::Play);
    imgbtnpause = build.Button("imgbtnpause", "Pause", TPaneGlyph::Pause);
    imgbtnStop = build.Button("imgbtnStop", "Stop", TPaneGlyph::Stop);
    imgbtnMute = build.Button("imgbtnMute", "Mute", TPaneGlyph::Volume);
    trcVolume = build.VolumeBar();
    left->addLayout(build.ControlRow({imgbtnPlay, imgbtnpause, imgbtnStop}, imgbtnMute, trcVolume));
    left->addStretch(1);
    return left;
}

// Right: the output picture and the two tabs.
QLayout* TfrmCrop::BuildEditColumn() {
    auto* right = new QVBoxLayout;
    imgOutput = NewNamed<QLabel>("imgOutput", this);
    imgOutput->setFixedSize(kPreviewWidth, kPreviewHeight);
    right->addWidget(imgOutput);

    pgcEdit = NewNamed<QTabWidget>("pgcEdit", this);
    right->addWidget(pgcEdit);

    tabEffect = new QWidget;
    tabEffect->setObjectName("tabEffect");
    auto* effects = new QGridLayout(tabEffect);
    AddEffect(effects, 0, "Contrast:", "trcContrast", "spedtContrast", -100, 100, 0, trcContrast,
              spedtContrast);
    AddEffect(effects, 1, "Brightness:", "trcBrightness", "spedtBrightness", 0, 512, 256,
              trcBrightness, spedtBrightness);
    AddEffect(effects, 2, "Saturation:", "trcSaturation", "spedtSaturation", 0, 512, 256,
              trcSaturation, spedtSaturation);
    AddEffect(effects, 3, "Exposure:", "trcExposure", "spedtExposure", -255, 512, 0, trcExposure,
              spedtExposure);
    btnEffectReset = NewNamed<QPushButton>("btnEffectReset", "Reset", tabEffect);
    effects->addWidget(btnEffectReset, 4, 2);
    // Carried through from the record; the user does not change them here.
    chkProcessText = NewNamed<QCheckBox>("chkProcessText", "Process  Added Text", tabEffect);
    chkProcessText->hide();
    chkProcessImage = NewNamed<QCheckBox>("chkProcessImage", "Process  Added Image", tabEffect);
    chkProcessImage->hide();
    pgcEdit->addTab(tabEffect, "Effect");

    // The crop tab shows the margins; cropping is done with the rectangle.
    tabCrop = new QWidget;
    tabCrop->setObjectName("tabCrop");
    auto* crop = new QGridLayout(tabCrop);
    spedUp = AddMargin(crop, 0, "Up:", "spedUp");
    spedLeft = AddMargin(crop, 1, "Left:", "spedLeft");
    spedRight = AddMargin(crop, 2, "Right:", "spedRight");
    spedDown = AddMargin(crop, 3, "Down:", "spedDown");
    btnCropReset = NewNamed<QPushButton>("btnCropReset", "Reset", tabCrop);
    crop->addWidget(btnCropReset, 4, 1);
    pgcEdit->addTab(tabCrop, "Crop");
    tabCrop->setEnabled(false);
    pgcEdit->setCurrentWidget(tabEffect);

    return right;
}

void TfrmCrop::ConnectControls() {
    connect(imgbtnPlay, &QToolButton::clicked, this, [this] { imgbtnPlayClick(); });
    connect(imgbtnpause, &QToolButton::clicked, this, [this] { imgbtnpauseClick(); });
    connect(imgbtnStop, &QToolButton::clicked, this, [this] { imgbtnStopClick(); });
    // Mute reacts when the button is pressed, not when it is clicked.
    connect(imgbtnMute, &QToolButton::pressed, this, [this] { imgbtnMuteClick(); });
    connect(btnEffectReset, &QPushButton::clicked, this, [this] { btnEffectResetClick(); });
    connect(btnCropReset, &QPushButton::clicked, this, [this] { btnCropResetClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // While the seek bar is held, Seeking keeps position reports from moving it, and the seek
    // itself happens on release.
    connect(trcPreview, &TTrackBar::Pressed, this, [this] { Seeking = true; });
    connect(trcPreview, &TTrackBar::Released, this, [this] {
        if (Seeking)
            SeekToBar();
    });
    // Each volume change is applied to the player at once and stored in the settings.
    connect(trcVolume, &TTrackBar::PositionChanged, this, [this](int volume) {
        player_->SetAudioVolume(volume);
        settings_.WriteInteger(kSettingsSection, kVolumeKey, volume);
    });
    connect(RectTracker, &TRectTracker::Pressed, this,
            [this](bool moving) { TrackerPressed(moving); });
    connect(RectTracker, &TRectTracker::Moved, this, [this] { TrackerMoved(); });
    connect(RectTracker, &TRectTracker::Released, this, [this] { TrackerReleased(); });
    const std::pair<QSpinBox*, TMarginSide> margins[] = {
        {spedUp, msUp}, {spedLeft, msLeft}, {spedRight, msRight}, {spedDown, msDown}};
    for (const auto& margin : margins) {
        const auto side = margin.second;
        // showingMargins_ is set while the dialog itself writes the spin boxes, so those writes do
        // not loop back into SetMargin; only the user's edits do.
        connect(margin.first, &QSpinBox::valueChanged, this, [this, side](int value) {
            if (!showingMargins_)
                SetMargin(side, value);
        });
    }
}

void TfrmCrop::ConnectPlayer() {
    // The player: pictures come through the hook; the events arrive in the
    // main thread.
    if (!player_->LibrariesLoaded())
        player_->LoadLibraries(ProgramFolder() + "LibAV");
    player_->Hook = true;
    RoutePlayerEvents(*player_, this);
    // Decoding thread: take a copy of the picture and nothing else.
    player_->SetOnHook([this](player::TCustomPlayer*, TBitmap& bitmap, int64_t) {
        if (PlayerPaused || PlayerStopped)
            return;
        std::lock_guard lock(frameMutex_);
        FrameBitmap = bitmap;
        frameReady_ = true;
    });
}

// ClosePlayer does nothing when done() has already run, and the player is destroyed before the
// other members.
TfrmCrop::~TfrmCrop() {
    ClosePlayer();
    player_.reset();
}

// Adds a 0 to 9999 spin box with its label in column 0, both owned by the grid's widget.
QSpinBox* TfrmCrop::AddMargin(QGridLayout* grid, int row, const char* label, const char* name) {
    auto* spin = new QSpinBox(grid->parentWidget());
    spin->setObjectName(name);
    spin->setRange(0, 9999);
    grid->addWidget(new QLabel(label, grid->parentWidget()), row, 0);
    grid->addWidget(spin, row, 1);
    return spin;
}

void TfrmCrop::AddEffect(QGridLayout* grid, int row, const char* label, const char* slider,
                         const char* spin, int minimum, int maximum, int position, QSlider*& trc,
                         QSpinBox*& sped) {
    QWidget* owner = grid->parentWidget();
    trc = new QSlider(Qt::Horizontal, owner);
    trc->setObjectName(slider);
    trc->setRange(minimum, maximum);
    trc->setValue(position);
    sped = new QSpinBox(owner);
    sped->setObjectName(spin);
    sped->setRange(minimum, maximum);
    sped->setValue(position);
    grid->addWidget(new QLabel(label, owner), row, 0);
    grid->addWidget(trc, row, 1);
    grid->addWidget(sped, row, 2);
    // The pair shows one number: the slider writes its position into the
    // spin edit; a spin edit text that reads as a whole number moves the
    // slider (which keeps to its range), any other text leaves it.
    QSlider* s = trc;
    QSpinBox* e = sped;
    connect(s, &QSlider::valueChanged, e, [e](int value) {
        // The value is also set when the spin text differs from the number, so a half-typed text
        // is replaced by the slider's value.
        if (e->value() != value || e->text() != QString::number(value))
            e->setValue(value);
    });
    // While the user types, a lone "-" does not parse and leaves the slider in place, while "-5"
    // moves it.
    connect(e, &QSpinBox::textChanged, s, [s](const QString& text) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (ok)
            s->setValue(value);
    });
}

// The record is changed only by Ok; Cancel or closing the window leaves it as it came.
bool TfrmCrop::Execute(TlvFilesRecord& record) {
    SetRecord(record);
    return exec() == QDialog::Accepted;
}

void TfrmCrop::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FormShow runs after the base handler and only while shown_ is unset.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

TPlayerButtons TfrmCrop::Buttons() const {
    return {imgbtnPlay, imgbtnpause, imgbtnStop, trcPreview, lblTime, lblPTS};
}

void TfrmCrop::FormShow() {
    lblPTS->clear();
    lblTime->clear();
    PlayerStopped = true; // frames are ignored until the file is open
    PlayerPaused = true;
    Moving = false;
    ClearBox(imgPreview, previewImage_);
    ClearBox(imgOutput, outputImage_);
    if (!record_)
        return;
    // The flags are not edited here; they go back into the record as they
    // came, whatever the file turns out to be.
    chkProcessText->setChecked(record_->ProcessText);
    chkProcessImage->setChecked(record_->ProcessImage);

    // Volume and mute first, so that the file starts at the stored volume.
    trcVolume->SetPosition(ReadPreviewVolume(settings_));
    // Mute is set before the file opens, and PlayerFileOpen applies volume and mute again once the
    // player reports the file.
    ShowMute(settings_.ReadInteger(kSettingsSection, "mute", 0) == 1);

    const bool loaded =
        player_->LibrariesLoaded() || player_->LoadLibraries(ProgramFolder() + "LibAV");
    // When the libraries or the file fail, the picture boxes stay empty and the margin and effect
    // controls keep whatever they held.
    if (!loaded || !player_->Open(record_->SourceFile, playerHost)) {
        // No picture; the controls keep their initial values.
        imgbtnPlay->setEnabled(false);
        imgbtnpause->setEnabled(false);
        return;
    }
    PlayerStopped = false;
    PlayerPaused = false;
    imgbtnPlay->setEnabled(false);
    imgbtnpause->setEnabled(true);

    TAVProbe& probe = player_->Probe();
    TVideoStreamInfo video;
    // Without a usable video stream, the margins are zeroed and disabled, the effect controls are
    // disabled, and SourceCrop is recomputed from zero margins.
    if (probe.VideoStreamCount() <= 0 ||
        !probe.GetVideoStreamInfo(probe.FirstVideoStream(), video) || video.Width <= 0 ||
        video.Height <= 0) {
        // Nothing to crop and nothing to colour.
        RectTracker->hide();
        RectTracker->setEnabled(false);
        showingMargins_ = true;
        for (QSpinBox* spin : {spedUp, spedLeft, spedRight, spedDown}) {
            spin->setValue(0);
            spin->setEnabled(false);
        }
        showingMargins_ = false;
        Margins = {};
        QWidget* const effectControls[] = {trcContrast,     trcBrightness, trcSaturation,
                                           trcExposure,     spedtContrast, spedtBrightness,
                                           spedtSaturation, spedtExposure, btnEffectReset};
        for (QWidget* w : effectControls)
            w->setEnabled(false);
        UpdateSourceCrop();
        return;
    }
    SourceWidth = video.Width;
    SourceHeight = video.Height;
    const TBitmap frame = player_->CurrentFrame();
    // Without a frame yet, the stream size is used, so PictureRect fits the same shape either way.
    const int fw = frame.Empty() ? SourceWidth : frame.Width();
    const int fh = frame.Empty() ? SourceHeight : frame.Height();
    if (!frame.Empty())
        ShowBox(imgPreview, previewImage_, frame);
    // PictureRect is the picture's place in the preview box, and every margin and the tracker are
    // measured against it.
    PictureRect = ShrinkRect(FitRect(fw, fh, kPreviewWidth, kPreviewHeight), 1);

    RectTracker->SetBounds(PictureRect);
    SavedEdges = PictureRect;
    // The margins are cleared first because each SetMargin clamps against the opposite margin
    // already set. Up is therefore taken whole, and Down gets what room is left.
    Margins = {};
    SetMargin(msUp, record_->ViewCropTop);
    SetMargin(msDown, record_->ViewCropBottom);
    SetMargin(msLeft, record_->ViewCropLeft);
    SetMargin(msRight, record_->ViewCropRight);
    RectTracker->show();
    RectTracker->setEnabled(true);
    for (QSpinBox* spin : {spedUp, spedLeft, spedRight, spedDown})
        spin->setEnabled(true);
    // The spin boxes follow the sliders through the connection made in AddEffect.
    SetEffects({record_->Brightness, record_->Contrast, record_->Saturation, record_->Exposure});
    UpdateSourceCrop();
}

void TfrmCrop::SetEffects(const TEffectValues& effects) {
    trcBrightness->setValue(effects.Brightness);
    trcContrast->setValue(effects.Contrast);
    trcSaturation->setValue(effects.Saturation);
    trcExposure->setValue(effects.Exposure);
}

TEffectValues TfrmCrop::Effects() const {
    return {trcBrightness->value(), trcContrast->value(), trcSaturation->value(),
            trcExposure->value()};
}

void TfrmCrop::ShowMargins() {
    showingMargins_ = true;
    spedUp->setValue(Margins.Up);
    spedLeft->setValue(Margins.Left);
    spedRight->setValue(Margins.Right);
    spedDown->setValue(Margins.Down);
    showingMargins_ = false;
}

void TfrmCrop::UpdateSourceCrop() {
    // SourceCrop is what Ok stores as the record's crop, so it is recomputed after every margin
    // change.
    SourceCrop = SourceMargins(Margins, SourceWidth, SourceHeight, PictureRect);
}

void TfrmCrop::SetMargin(TMarginSide side, int value) {
    const bool vertical = side == msUp || side == msDown;
    int& last = side == msUp     ? Margins.Up
                : side == msDown ? Margins.Down
                : side == msLeft ? Margins.Left
                                 : Margins.Right;
    TCropRect r = RectTracker->Bounds();
    // Once the rectangle is at its smallest on this axis, growing the margin is refused and the
    // spin box is put back. Shrinking the margin still works.
    if ((vertical ? r.Height : r.Width) <= kMinCropSide && value >= last) {
        ShowMargins(); // the old value goes back
        return;
    }
    // A margin never leaves less than the smallest rectangle: a record made
    // for another picture size must not turn the rectangle inside out.
    const int other = side == msUp     ? Margins.Down
                      : side == msDown ? Margins.Up
                      : side == msLeft ? Margins.Right
                                       : Margins.Left;
    const int span = vertical ? PictureRect.Height : PictureRect.Width;
    // With a span of 200 and an opposite margin of 50, the limit is 150 minus kMinCropSide. The
    // limit never drops below 0, even when the other margin already takes all the room.
    value = std::clamp(value, 0, std::max(span - other - kMinCropSide, 0));
    last = value;
    // Only the edited axis is rebuilt from PictureRect and both of its margins; the tracker's
    // other axis stays as it was.
    if (vertical) {
        r.Top = PictureRect.Top + Margins.Up;
        r.Height = PictureRect.Bottom() - Margins.Down - r.Top;
        SavedEdges.Top = r.Top;
    } else {
        r.Left = PictureRect.Left + Margins.Left;
        r.Width = PictureRect.Right() - Margins.Right - r.Left;
        SavedEdges.Left = r.Left;
    }
    RectTracker->SetBounds(r);
    ShowMargins();
    UpdateSourceCrop();
}

// Records the rectangle and whether the drag is a move, for ConfineRect to use on each step.
void TfrmCrop::TrackerPressed(bool moving) {
    SavedEdges = RectTracker->Bounds();
    Moving = moving;
}

// Each drag step is confined to PictureRect, and the margins are then derived from the rectangle,
// so the spin boxes follow the tracker.
void TfrmCrop::TrackerMoved() {
    const TCropRect r = ConfineRect(RectTracker->Bounds(), PictureRect, SavedEdges, Moving);
    RectTracker->SetBounds(r);
    Margins = MarginsFromRect(r, PictureRect);
    ShowMargins();
    UpdateSourceCrop();
}

// Only the top and left of SavedEdges take the released rectangle.
void TfrmCrop::TrackerReleased() {
    const TCropRect r = RectTracker->Bounds();
    SavedEdges.Top = r.Top;
    SavedEdges.Left = r.Left;
    Moving = false;
}

void TfrmCrop::btnCropResetClick() {
    Margins = {};
    ShowMargins();
    RectTracker->SetBounds(PictureRect);
    SavedEdges = PictureRect;
    UpdateSourceCrop();
}

// Default resets only the crop and leaves the effects as they are.
void TfrmCrop::btnDefaultClick() {
    btnCropResetClick();
}

// The hidden flags are cleared too, so Ok then writes them back cleared.
void TfrmCrop::btnEffectResetClick() {
    SetEffects({});
    chkProcessText->setChecked(false);
    chkProcessImage->setChecked(false);
}

void TfrmCrop::btnOkClick() {
    if (record_) {
        // Recomputed so that the stored source crop matches the margins at the moment Ok is
        // pressed.
        UpdateSourceCrop();
        record_->ViewCropTop = Margins.Up;
        record_->ViewCropLeft = Margins.Left;
        record_->ViewCropBottom = Margins.Down;
        record_->ViewCropRight = Margins.Right;
        record_->CropTop = SourceCrop.Up;
        record_->CropLeft = SourceCrop.Left;
        record_->CropBottom = SourceCrop.Down;
        record_->CropRight = SourceCrop.Right;
        const TEffectValues e = Effects();
        record_->Brightness = e.Brightness;
        record_->Contrast = e.Contrast;
        record_->Saturation = e.Saturation;
        record_->Exposure = e.Exposure;
        record_->ProcessText = chkProcessText->isChecked();
        record_->ProcessImage = chkProcessImage->isChecked();
    }
    accept();
}

void TfrmCrop::btnCancelClick() {
    reject();
}

bool TfrmCrop::HasFrame() const {
    std::lock_guard lock(frameMutex_);
    return frameReady_;
}

// Each box has its own backing image of the preview size, filled with the box colour, which
// ShowBox paints into again.
void TfrmCrop::ClearBox(QLabel* box, QImage& image) {
    image = QImage(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    image.fill(kBoxColour);
    box->setPixmap(QPixmap::fromImage(image));
}

void TfrmCrop::ShowBox(QLabel* box, QImage& image, const TBitmap& picture) {
    image.fill(kBoxColour);
    // The QImage wraps the bitmap's bytes without copying and reads them as BGR rows RowBytes
    // apart, so picture must outlive the painting below.
    const QImage view(picture.Bits(), picture.Width(), picture.Height(), picture.RowBytes(),
                      QImage::Format_BGR888);
    // The picture is drawn into the rectangle FitRect gives inside the box, and the rest keeps the
    // box colour.
    const TCropRect at = FitRect(picture.Width(), picture.Height(), kPreviewWidth, kPreviewHeight);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(at.Left, at.Top, at.Width, at.Height), view);
    painter.end();
    box->setPixmap(QPixmap::fromImage(image));
}

// The frame is copied under the lock and drawn without it, so the decoding thread waits only for
// the copy.
void TfrmCrop::DrawTimerTick() {
    TBitmap frame;
    {
        std::lock_guard lock(frameMutex_);
        if (!frameReady_)
            return;
        frame = FrameBitmap;
    }
    ShowBox(imgPreview, previewImage_, frame);
    // The last picture is processed again on every tick, so effect changes
    // show while the player is paused too.
    OutputBitmap = CropOutput(frame, SourceCrop, Effects());
    ShowBox(imgOutput, outputImage_, OutputBitmap);
}

void TfrmCrop::ShowMute(bool mute) {
    muted_ = mute;
    player_->SetMute(mute);
    imgbtnMute->setIcon(PaneGlyph(mute ? TPaneGlyph::Muted : TPaneGlyph::Volume));
}

// The new state is stored, so the dialog starts muted or unmuted the same way next time.
void TfrmCrop::imgbtnMuteClick() {
    const bool mute = !muted_;
    ShowMute(mute);
    settings_.WriteInteger(kSettingsSection, "mute", mute ? 1 : 0);
}

// From pause the player resumes, and from stop the file is opened again. If reopening fails, only
// Play stays enabled and the seek bar is disabled.
void TfrmCrop::imgbtnPlayClick() {
    if (PlayerPaused) {
        if (player_->Paused())
            player_->Resume();
    } else if (PlayerStopped) {
        if (!record_ || !player_->Open(record_->SourceFile, playerHost)) {
            Buttons().Enable(true, false, false);
            trcPreview->setEnabled(false);
            return;
        }
    }
    PlayerPaused = false;
    PlayerStopped = false;
    Buttons().Enable(false, true, true);
    trcPreview->setEnabled(true);
}

void TfrmCrop::imgbtnpauseClick() {
    PlayerPaused = true;
    PlayerStopped = false;
    Buttons().PausePlayer(*player_);
}

void TfrmCrop::imgbtnStopClick() {
    Buttons().StopPlayer(*player_);
    PlayerStopped = true;
    PlayerPaused = false;
    playerHost->update();
}

// Position 150 on a bar with maximum 300, over a 60 000 000 us file, seeks to 30 000 000 us. A bar
// with maximum 0 makes no seek, but Seeking is still cleared later.
void TfrmCrop::SeekToBar() {
    if (trcPreview->Maximum() > 0) {
        const double fraction = static_cast<double>(trcPreview->Position()) / trcPreview->Maximum();
        player_->Seek(0, false, static_cast<int64_t>(std::trunc(fraction * FileDurationUs)));
    }
    // Position reports of the old place still arrive for a moment.
    QTimer::singleShot(300, this, [this] { Seeking = false; });
}

void TfrmCrop::PlayerFileOpen(int64_t duration, int32_t& screenWidth, int32_t& screenHeight) {
    screenWidth = kPreviewWidth;
    screenHeight = kPreviewHeight;
    FileDurationUs = duration;
    lblPTS->setText(TimeLabel(duration));
    // The bar's maximum is its width in pixels, so each bar step is one pixel.
    trcPreview->SetMaximum(trcPreview->width());
    player_->SetAudioVolume(trcVolume->Position());
    player_->SetMute(settings_.ReadInteger(kSettingsSection, "mute", 0) == 1);
    trcPreview->SetPosition(0);
}

void TfrmCrop::PlayerPosition(int64_t time) {
    // A report still on its way when the file stopped must not move the
    // reset slider again.
    if (PlayerStopped)
        return;
    lblTime->setText(TimeLabel(time));
    if (!Seeking && FileDurationUs > 0)
        trcPreview->SetPosition(
            static_cast<int>(int64_t{trcPreview->Maximum()} * time / FileDurationUs));
}

void TfrmCrop::PlayerState(player::TPlayState state) {
    // At the end the file rewinds and waits at its start.
    if (state == player::psPause || state == player::psStop || state == player::psEnd) {
        // Pause sets only PlayerPaused, while stop and end set PlayerStopped, so a later Play
        // opens the file again.
        PlayerPaused = state == player::psPause;
        PlayerStopped = state != player::psPause;
    }
    Buttons().StateChanged(*player_, state);
}

// Ok, Cancel and closing the window all end here, so the player is shut down before the dialog
// hides.
void TfrmCrop::done(int result) {
    ClosePlayer();
    QDialog::done(result);
}

// closed_ makes this run once, whether from done or from the destructor. A paused player is
// resumed before Stop(true), and the frames are dropped under the lock afterwards.
void TfrmCrop::ClosePlayer() {
    if (closed_)
        return;
    closed_ = true;
    PlayerStopped = true;
    drawTimer.stop();
    // No event may reach the dialog once it closes; the hook sees
    // PlayerStopped until the player's threads have ended.
    DetachPlayerEvents(*player_);
    player_->SetOnHook(nullptr);
    player_->Hook = false;
    if (player_->Playing() && player_->Paused())
        player_->Resume();
    player_->Stop(true);
    std::lock_guard lock(frameMutex_);
    FrameBitmap = TBitmap();
    frameReady_ = false;
    OutputBitmap = TBitmap();
}
