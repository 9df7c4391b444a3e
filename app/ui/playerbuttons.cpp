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

void TPlayerButtons::StateChanged(player::ZADOvuziz& player, player::TPlayState state) const {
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
        player.Seek(0, false, 0);
        player.Pause();
        break;
    default:
        break;
    }
}
