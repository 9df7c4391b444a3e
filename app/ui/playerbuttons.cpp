#include "playerbuttons.h"

#include "trackbar.h"

void TPlayerButtons::Enable(bool play, bool pause, bool stop) const {
    Play->setEnabled(play);
    Pause->setEnabled(pause);
    Stop->setEnabled(stop);
}

void TPlayerButtons::PausePlayer(player::ZADOvuziz& player) const {
    if (!player.Paused())
        player.Pause();
    Play->setEnabled(true);
    Pause->setEnabled(false);
}

void TPlayerButtons::StopPlayer(player::ZADOvuziz& player) const {
    if (player.Playing() && player.Paused())
        player.Resume();
    player.Stop(true);
    Bar->SetPosition(0);
    Bar->setEnabled(false);
    Enable(true, false, false);
    Time->setText(kStoppedTime);
    Length->setText(kStoppedTime);
}
