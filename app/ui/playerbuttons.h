// The player controls of the editing dialogs: Play, Pause and Stop, the
// seek bar and the two time labels. What Pause and Stop do to the player
// and to these controls is the same in every dialog; each dialog keeps its
// own idea of the player's state (paused, stopped) beside them.
#pragma once

#include "component.h"

#include <QLabel>
#include <QToolButton>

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
    void PausePlayer(player::ZADOvuziz& player) const;
    // Stop: a paused player resumes first so that it can end, then stops,
    // waiting for the end; the bar goes to 0 and off, the times read
    // "00:00:00" and only Play is offered.
    void StopPlayer(player::ZADOvuziz& player) const;
    // The player's state events: paused offers Play; stopped offers only
    // Play and turns the bar off; at the end the file rewinds to its start
    // and waits there, paused, with Play offered.
    void StateChanged(player::ZADOvuziz& player, player::TPlayState state) const;
};

// The time labels' text while nothing plays.
inline constexpr const char* kStoppedTime = "00:00:00";
