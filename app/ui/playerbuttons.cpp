/*
 * Does the player-control work shared by the preview pane and the editing dialogs.
 * DetachPlayerEvents clears the three callbacks that RoutePlayerEvents sets. TPlayerButtons keeps
 * the Play, Pause and Stop buttons, the seek bar and the time labels in step with what it asks of
 * the player or what the player reports. TPlayerRowBuilder makes those widgets as children of
 * Parent and lays them out in rows.
 */
#include "playerbuttons.h"

#include "named.h"
#include "trackbar.h"

namespace {

// The played part and the frame of the seek and volume bars (0x00BBGGRR).
constexpr uint32_t kBarFill = 13277302;
constexpr uint32_t kBarFrame = 8080164;

} // namespace

void DetachPlayerEvents(player::TCustomPlayer& player) {
    // With null callbacks, later events reach no owner.
    player.SetOnFileOpen(nullptr);
    player.SetOnPosition(nullptr);
    player.SetOnState(nullptr);
}

void TPlayerButtons::Enable(bool play, bool pause, bool stop) const {
    Play->setEnabled(play);
    Pause->setEnabled(pause);
    Stop->setEnabled(stop);
}

void TPlayerButtons::PausePlayer(player::TCustomPlayer& player) const {
    // Paused is checked first, so an already paused player gets no second Pause call.
    if (!player.Paused())
        player.Pause();
    Play->setEnabled(true);
    Pause->setEnabled(false);
}

void TPlayerButtons::StopPlayer(player::TCustomPlayer& player) const {
    if (player.Playing() && player.Paused())
        player.Resume();
    player.Stop(true);
    // The bar goes back to 0 before it is turned off, so it does not keep the old position.
    Bar->SetPosition(0);
    Bar->setEnabled(false);
    Enable(true, false, false);
    Time->setText(kStoppedTime);
    Length->setText(kStoppedTime);
}

void TPlayerButtons::StateChanged(player::TCustomPlayer& player, player::TPlayState state) const {
    switch (state) {
    case player::psPause:
        Play->setEnabled(true);
        Pause->setEnabled(false);
        break;
    case player::psStop:
        Enable(true, false, false);
        Bar->setEnabled(false);
        break;
    case player::psEnd:
        Play->setEnabled(true);
        Pause->setEnabled(false);
        Bar->SetPosition(0);
        // Rewinds to time 0 and then pauses, so the file waits at its start.
        player.Seek(0, false, 0);
        player.Pause();
        break;
    // Every other state leaves the controls unchanged.
    default:
        break;
    }
}

QToolButton* TPlayerRowBuilder::Button(const char* name, const QString& hint,
                                       std::optional<TPaneGlyph> glyph) const {
    // Parent owns the button through Qt's parent-child tree.
    auto* button = new QToolButton(Parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    // Without a glyph the button has no icon until its owner sets one.
    if (glyph)
        button->setIcon(PaneGlyph(*glyph));
    // The icon size is set in every case, so an icon added later is also drawn at 20 x 20.
    button->setIconSize(QSize(20, 20));
    return button;
}

TTrackBar* TPlayerRowBuilder::SeekBar(const QColor& background) const {
    auto* bar = NewNamed<TTrackBar>("trcPreview", Parent);
    // Only the background varies by caller; the fill and frame colours are the same as on the
    // volume bar.
    bar->SetColours(background, ColourFromBgr(kBarFill), ColourFromBgr(kBarFrame));
    bar->SetThumb(TrackThumb());
    return bar;
}

TTrackBar* TPlayerRowBuilder::VolumeBar() const {
    auto* bar = NewNamed<TTrackBar>("trcVolume", Parent);
    bar->setFixedWidth(90);
    bar->SetMaximum(128);
    bar->SetColours(kWindowColor, ColourFromBgr(kBarFill), ColourFromBgr(kBarFrame));
    // The speaker glyph is shrunk to 10 x 10 to serve as the thumb.
    bar->SetThumb(PaneGlyph(TPaneGlyph::Volume).scaled(10, 10));
    return bar;
}

QHBoxLayout* TPlayerRowBuilder::TimeRow(QLabel*& time, QLabel*& length,
                                        const QString& initial) const {
    time = NewNamed<QLabel>("lblTime", initial, Parent);
    length = NewNamed<QLabel>("lblPTS", initial, Parent);
    auto* row = new QHBoxLayout;
    row->addWidget(time);
    // The stretch pushes the length label to the right end.
    row->addStretch(1);
    row->addWidget(length);
    return row;
}

QHBoxLayout* TPlayerRowBuilder::ControlRow(std::initializer_list<QToolButton*> buttons,
                                           QToolButton* mute, TTrackBar* volume) const {
    auto* row = new QHBoxLayout;
    // The buttons appear from left to right in the list's order.
    for (QToolButton* b : buttons)
        row->addWidget(b);
    // The stretch keeps Mute and the volume bar at the right edge.
    row->addStretch(1);
    row->addWidget(mute);
    row->addWidget(volume);
    return row;
}
