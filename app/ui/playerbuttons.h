// The player controls of the editing dialogs: Play, Pause and Stop, the
// seek bar and the two time labels. What Pause and Stop do to the player
// and to these controls is the same in every dialog; each dialog keeps its
// own idea of the player's state (paused, stopped) beside them. The preview
// pane and the editing dialogs build these controls, with the volume bar
// and Mute where they have them, through TPlayerRowBuilder, and route the
// player's events to themselves with RoutePlayerEvents.
#pragma once

#include "component.h"
#include "skin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

#include <initializer_list>
#include <optional>

class TTrackBar;

struct TPlayerButtons {
    QToolButton* Play = nullptr;
    QToolButton* Pause = nullptr;
    QToolButton* Stop = nullptr;
    TTrackBar* Bar = nullptr;
    QLabel* Time = nullptr;
    QLabel* Length = nullptr;

    void Enable(bool play, bool pause, bool stop) const;
    // Pause: the player pauses unless it is paused already; Play is offered.
    void PausePlayer(player::TCustomPlayer& player) const;
    // Stop: a paused player resumes first so that it can end, then stops,
    // waiting for the end; the bar goes to 0 and off, the times read
    // "00:00:00" and only Play is offered.
    void StopPlayer(player::TCustomPlayer& player) const;
    // The player's state events: paused offers Play; stopped offers only
    // Play and turns the bar off; at the end the file rewinds to its start
    // and waits there, paused, with Play offered.
    void StateChanged(player::TCustomPlayer& player, player::TPlayState state) const;
};

// Routes the player's events, which arrive in the main thread, to `owner`:
// the opened file to its PlayerFileOpen (duration, then the picture's size
// when it takes it, then the screen size it sets), the position to its
// PlayerPosition and the state to its PlayerState.
template <class T> void RoutePlayerEvents(player::TCustomPlayer& player, T* owner) {
    player.SetOnFileOpen([owner](player::TCustomPlayer*, int64_t duration, int32_t width,
                                 int32_t height, int32_t& screenWidth, int32_t& screenHeight) {
        if constexpr (requires {
                          owner->PlayerFileOpen(duration, width, height, screenWidth, screenHeight);
                      })
            owner->PlayerFileOpen(duration, width, height, screenWidth, screenHeight);
        else
            owner->PlayerFileOpen(duration, screenWidth, screenHeight);
    });
    player.SetOnPosition(
        [owner](player::TCustomPlayer*, int64_t time) { owner->PlayerPosition(time); });
    player.SetOnState(
        [owner](player::TCustomPlayer*, player::TPlayState state) { owner->PlayerState(state); });
}

// Stops the player's events from reaching their owner (which is going
// away).
void DetachPlayerEvents(player::TCustomPlayer& player);

// The time labels' text while nothing plays.
inline constexpr const char* kStoppedTime = "00:00:00";

// Builds the player controls of the preview pane and the editing dialogs
// on `Parent`, with the object names the windows give them.
struct TPlayerRowBuilder {
    QWidget* Parent;

    // A flat button named `name` with a 20 x 20 glyph (set later without
    // one).
    QToolButton* Button(const char* name, const QString& hint,
                        std::optional<TPaneGlyph> glyph = std::nullopt) const;
    // The seek bar "trcPreview" on `background`, with the round thumb.
    TTrackBar* SeekBar(const QColor& background = kWindowColor) const;
    // The volume bar "trcVolume": 90 pixels wide, 0 to 128, a speaker thumb.
    TTrackBar* VolumeBar() const;
    // The time labels "lblTime" and "lblPTS" showing `initial`, at the two
    // ends of the row.
    QHBoxLayout* TimeRow(QLabel*& time, QLabel*& length, const QString& initial) const;
    // The buttons from the left, then Mute and the volume bar at the right.
    QHBoxLayout* ControlRow(std::initializer_list<QToolButton*> buttons, QToolButton* mute,
                            TTrackBar* volume) const;
};
