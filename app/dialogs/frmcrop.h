// The crop and effects dialog: plays one job's source file in its own
// player and shows every picture twice, on the left as it is with a crop
// rectangle the user drags and resizes, on the right cropped and with the
// brightness, contrast, saturation and exposure effects applied. Ok writes
// the crop margins (in preview and in even source pixels) and the effect
// values into the job record; Cancel and closing store nothing.
//
// One object serves one showing: the main window makes a new dialog for
// every opening, so every opening starts from the initial values.
//
//   TfrmCrop dialog(global, this);
//   if (dialog.Execute(record)) ... // the record was changed
#pragma once

#include "bitmap.h"
#include "component.h"
#include "cropgeometry.h"
#include "globalobject.h"
#include "joblist.h"
#include "playerbuttons.h"

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TRectTracker;
class TTrackBar;
class TCropHostPanel;

class TfrmCrop : public QDialog {
    Q_OBJECT
public:
    // The two picture boxes.
    static constexpr int kPreviewWidth = 420;
    static constexpr int kPreviewHeight = 303;
    static constexpr int kSeekBarWidth = 380;

    explicit TfrmCrop(TGlobalObject& global, QWidget* parent = nullptr);
    ~TfrmCrop() override;

    // Shows the dialog modally for `record`; true when Ok stored the edits.
    bool Execute(TlvFilesRecord& record);
    // The job the next showing edits (Execute sets it; tests that show the
    // dialog without a modal loop set it themselves).
    void SetRecord(TlvFilesRecord& record) { record_ = &record; }

    // Runs when the dialog shows: opens the record's file and fills the
    // controls.
    void FormShow();
    // Draws the latest picture into both boxes (drawTimer, every 100 ms).
    void DrawTimerTick();

    void imgbtnPlayClick();
    void imgbtnpauseClick();
    void imgbtnStopClick();
    void imgbtnMuteClick();
    void btnCropResetClick();
    void btnEffectResetClick();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick();

    // Player events (public so that tests can drive the dialog without media).
    void PlayerFileOpen(int64_t duration, int32_t& screenWidth, int32_t& screenHeight);
    void PlayerPosition(int64_t time);
    void PlayerState(player::TPlayState state);

    // The margin-change rule for one margin (as Show and Reset set them).
    enum TMarginSide { msUp, msLeft, msRight, msDown };
    void SetMargin(TMarginSide side, int value);

    // The current effect slider positions.
    TEffectValues Effects() const;

    player::TCustomPlayer& Player() { return *player_; }
    // The pictures in the two boxes as last drawn.
    const QImage& PreviewImage() const { return previewImage_; }
    const QImage& OutputImage() const { return outputImage_; }
    // Whether the player's hook has delivered a picture yet.
    bool HasFrame() const;

    // ---- controls ----
    QLabel* imgPreview = nullptr;
    QLabel* imgOutput = nullptr;
    TRectTracker* RectTracker = nullptr;
    TTrackBar* trcPreview = nullptr;
    TTrackBar* trcVolume = nullptr;
    QLabel* lblTime = nullptr;
    QLabel* lblPTS = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnpause = nullptr;
    QToolButton* imgbtnStop = nullptr;
    QToolButton* imgbtnMute = nullptr;
    QTabWidget* pgcEdit = nullptr;
    QWidget* tabEffect = nullptr;
    QWidget* tabCrop = nullptr;
    QSlider* trcContrast = nullptr;
    QSlider* trcBrightness = nullptr;
    QSlider* trcSaturation = nullptr;
    QSlider* trcExposure = nullptr;
    QSpinBox* spedtContrast = nullptr;
    QSpinBox* spedtBrightness = nullptr;
    QSpinBox* spedtSaturation = nullptr;
    QSpinBox* spedtExposure = nullptr;
    QPushButton* btnEffectReset = nullptr;
    QCheckBox* chkProcessText = nullptr;
    QCheckBox* chkProcessImage = nullptr;
    QSpinBox* spedUp = nullptr;
    QSpinBox* spedLeft = nullptr;
    QSpinBox* spedRight = nullptr;
    QSpinBox* spedDown = nullptr;
    QPushButton* btnCropReset = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    TCropHostPanel* playerHost = nullptr; // the player's host; never shown
    QTimer drawTimer;

    // ---- state ----
    int64_t FileDurationUs = 0;
    TCropRect PictureRect;   // imgPreview coordinates
    int SourceWidth = 0;     // SW
    int SourceHeight = 0;    // SH
    TCropMargins Margins;    // the last accepted preview margins
    TCropMargins SourceCrop; // the margins in source pixels
    TCropRect SavedEdges;    // the rectangle at the press
    bool Moving = false;
    // Read by the player's hook in its decoding thread.
    std::atomic<bool> PlayerPaused{true};
    std::atomic<bool> PlayerStopped{true};
    bool Seeking = false;
    TBitmap OutputBitmap;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    class QLayout* BuildPlayerColumn();
    class QLayout* BuildEditColumn();
    void ConnectControls();
    void ConnectPlayer();
    QSpinBox* AddMargin(class QGridLayout* grid, int row, const char* label, const char* name);
    void AddEffect(class QGridLayout* grid, int row, const char* label, const char* slider,
                   const char* spin, int minimum, int maximum, int position, QSlider*& trc,
                   QSpinBox*& sped);
    TPlayerButtons Buttons() const;
    void SetEffects(const TEffectValues& effects);
    void ShowMargins();
    void UpdateSourceCrop();
    void ApplyRectangle();
    void TrackerPressed(bool moving);
    void TrackerMoved();
    void TrackerReleased();
    void SeekToBar();
    void ShowMute(bool mute);
    void ClearBox(QLabel* box, QImage& image);
    void ShowBox(QLabel* box, QImage& image, const TBitmap& picture);
    void ClosePlayer();

    TGlobalObject& global_;
    TIniFile settings_;
    TlvFilesRecord* record_ = nullptr;
    bool shown_ = false;
    bool closed_ = false;
    bool muted_ = false;
    bool showingMargins_ = false; // the spin edits are being set from the margins

    QImage previewImage_;
    QImage outputImage_;

    // The latest picture from the hook, handed over under frameMutex_.
    mutable std::mutex frameMutex_;
    TBitmap FrameBitmap;
    bool frameReady_ = false;

    // Last, so that it goes first: its threads end before the state its
    // handlers use.
    std::unique_ptr<player::TCustomPlayer> player_;
};
