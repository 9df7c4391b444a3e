// The preview pane of the main window: the player "RORerade" plays the
// selected row's file into the black panel pan1, with play, pause, stop,
// previous and next, the seek bar trcPreview, the time labels, the volume
// bar with mute, and the snapshot button.
#pragma once

#include "component.h"
#include "inifile.h"
#include "joblist.h"
#include "snapshot.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>

class TJobListWidget;
class TOutputFolders;
class TShellOpener;
class TTrackBar;
class TVideoPanel;

class TPreviewPane : public QWidget {
    Q_OBJECT
public:
    TPreviewPane(TIniFile settings, TJobList& jobs, TJobListWidget* list, TOutputFolders& folders,
                 TShellOpener& shell, QWidget* parent = nullptr);
    ~TPreviewPane() override;

    // Runs Add for Play on an empty list (the main window's Add; it plays
    // the first row afterwards when PlayAfterAdd is set).
    std::function<void()> RunAdd;
    bool PlayAfterAdd = false;

    void imgbtnPlayClick();
    // Plays row `row` from its start (a double click on the row).
    void PlayRow(int row);
    // Plays a file that is not a row of the list (a converted output).
    void PlayPath(const std::string& file);
    // The file the player has open ("" when stopped).
    const std::string& PlayingFile() const { return playingFile_; }
    void imgbtnPauseClick();
    void imgbtnStopClick();
    void imgbtnPreClick();
    void imgbtnNextClick();
    void imgbtnSnapClick();
    void imgbtnMuteClick();
    // Enables Previous and Next for the last selected row.
    void UpdatePreviousNext();
    // Restores the volume and mute state from the settings file.
    void RestoreVolume();

    player::TCustomPlayer& Player() { return *player_; }
    TVideoPanel* VideoPanel() const { return videoPanel_; }
    TTrackBar* trcPreview() const { return trcPreview_; }
    TTrackBar* trcVolume() const { return trcVolume_; }
    QLabel* lblTime() const { return lblTime_; }
    QLabel* lblPTS() const { return lblPTS_; }
    QToolButton* Button(const char* name) const;
    QPlainTextEdit* mmoLog() const { return mmoLog_; }

    bool PlayerPaused = false;
    bool PlayerStopped = true;
    bool Seeking = false;
    int64_t PlayDuration = 0;

signals:
    // A line for the main window's status line (a file that cannot be
    // played, where a snapshot went).
    void Status(const QString& text);

public:
    // Player events (public for tests that drive the pane without media).
    void PlayerFileOpen(int64_t duration, int32_t frameWidth, int32_t frameHeight,
                        int32_t& screenWidth, int32_t& screenHeight);
    void PlayerPosition(int64_t time);
    void PlayerState(player::TPlayState state);

private:
    // Opens `file` in the player and plays it; says why when it cannot.
    void OpenAndPlay(const std::string& file);
    void BuildControls();
    void ConnectControls();
    void SetButtons(bool play, bool pause, bool stop, bool snap);
    int LastSelectedRow() const;
    void SelectRow(int row);
    void SeekToBar();
    void ShowMute(bool mute);
    void ShowSpeaker();

    TIniFile settings_;
    TJobList& jobs_;
    TJobListWidget* list_;
    TOutputFolders& folders_;
    TShellOpener& shell_;
    std::unique_ptr<player::TCustomPlayer> player_;

    TVideoPanel* videoPanel_ = nullptr;
    QToolButton* imgbtnPlay_ = nullptr;
    QToolButton* imgbtnPause_ = nullptr;
    QToolButton* imgbtnStop_ = nullptr;
    QToolButton* imgbtnPre_ = nullptr;
    QToolButton* imgbtnNext_ = nullptr;
    QToolButton* imgbtnSnap_ = nullptr;
    QToolButton* imgbtnMute_ = nullptr;
    TTrackBar* trcPreview_ = nullptr;
    TTrackBar* trcVolume_ = nullptr;
    QLabel* lblTime_ = nullptr;
    QLabel* lblPTS_ = nullptr;
    QPlainTextEdit* mmoLog_ = nullptr;
    bool muted_ = false;
    std::string playingFile_;
};
