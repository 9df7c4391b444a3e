// The watermark dialog: edits the text and image layers of one job. The
// job's source plays in the dialog's own player; every frame comes through
// the player's hook into the layered view ImgView with the layers on top,
// each shown while the playing second lies in its time range. Ok stores the
// layers in the job's WaterMarks; Cancel leaves the job as it was.
//
// Threads: the hook runs in the player's decoding thread. It only copies
// the frame and its time under frameMutex_ and posts one queued call; the
// labels, the slider, the layers' visibility and the view's bitmap change in
// the main thread, where every layer command (Add, Delete, Up, Down) also
// runs, so they never meet halfway.
#pragma once

#include "bitmap.h"
#include "component.h"
#include "dialogs.h"
#include "globalobject.h"
#include "joblist.h"
#include "watermarklayers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TBitmapLayer;
class TLayerView;
class TTrackBar;
class TVideoPanel;

// The editor's copy of one layer and the view's layer that shows it.
// Owned by its list row.
struct TWmItemRec : TWmLayerRec {
    TBitmapLayer* Layer = nullptr; // owned by the view, deleted with the row
};

// A row of the layer list: its text is the layer's text or the image's path.
class TWmRow : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    TWmItemRec Rec;
};

// A text layer's picture: as wide and high as `text` in `font` (or
// `forcedSize` when it is valid), filled with `backColor` when `hasBack`,
// else transparent, with the text drawn anti-aliased at its top-left corner.
QImage DrawTextLayer(const QString& text, const TWmFont& font, bool hasBack, uint32_t backColor,
                     QSize forcedSize = QSize());

class TfrmWaterMark : public QDialog {
    Q_OBJECT
public:
    TfrmWaterMark(TGlobalObject& global, TMessageBox& messages, TShellOpener& shell,
                  QWidget* parent = nullptr);
    ~TfrmWaterMark() override;

    // The main window's entry: edits `job` modally; true when Ok stored the
    // layers in job.WaterMarks (the job is unchanged otherwise).
    bool Execute(TlvFilesRecord& job);

    // Sets the dialog up for `job` and starts playing it (what showing the
    // dialog does; Execute calls it). Tests call it and show() the dialog.
    void Start(TlvFilesRecord& job);

    // Asks for an image file; an empty text when the user cancels. Tests
    // replace it.
    std::function<std::string()> ChooseImageFile;

    // ---- commands (public so tests can press them) ----
    void btnAddTextClick();
    void btnAddImageClick();
    void btnDeleteClick();
    void btnUpClick();
    void btnDownClick();
    void btnOkClick();
    void btnCancelClick();
    void btnHelpClick();
    void imgbtnPlayClick();
    void imgbtnPauseClick();
    void btnStartUpStartUpClick();
    void btnStartUpStartDownClick();
    void btnStartUpEndUpClick();
    void btnStartUpEndDownClick();
    void rbBackColorClick();
    void rbTransparentClick();
    // "Background color" (filled) or "Transparent" for the current text row.
    void SetTextBackground(bool filled);
    // A click on row `row` of the layer list.
    void lsboxClick(int row);
    // Opens the in-place editor on the current row (a text row only).
    void EditRow();
    // Redraws the selected text layer from the controls.
    void RebuildTextLayer();

    // ---- player events (public for tests that drive them directly) ----
    void PlayerFileOpen(int64_t duration, int32_t frameWidth, int32_t frameHeight,
                        int32_t& screenWidth, int32_t& screenHeight);
    void PlayerState(player::TPlayState state);
    // What the hook hands over for a frame at `pts` (microseconds); the same
    // work the main thread does for every hooked frame.
    void ShowFrame(const TBitmap& frame, int64_t pts);

    // ---- state ----
    int64_t FileDurationUs = 0;
    TBitmapLayer* SelectedLayer = nullptr;
    bool Seeking = false;
    // Frames shown so far (for tests that wait for the picture).
    int FramesShown() const { return framesShown_; }

    player::TCustomPlayer& Player() { return *player_; }
    TWmRow* Row(int index) const;
    int RowCount() const;
    TWmRow* CurrentRow() const;

    // ---- controls ----
    TLayerView* ImgView = nullptr;
    TVideoPanel* imgPreview = nullptr;
    QListWidget* lsbox = nullptr;
    QLineEdit* layerEditor = nullptr;
    QPushButton *btnAddText = nullptr, *btnAddImage = nullptr, *btnDelete = nullptr,
                *btnUp = nullptr, *btnDown = nullptr;
    QSlider *trcTextHoriz = nullptr, *trcTextVert = nullptr, *trcTextTran = nullptr;
    QLineEdit *edtTextHoriz = nullptr, *edtTextVert = nullptr, *edtTextTran = nullptr;
    TTrackBar* trcRange = nullptr;
    QLineEdit *edtStart = nullptr, *edtEnd = nullptr;
    QToolButton *btnStartUpStartUp = nullptr, *btnStartUpStartDown = nullptr,
                *btnStartUpEndUp = nullptr, *btnStartUpEndDown = nullptr;
    QRadioButton *rbBackColor = nullptr, *rbTransparent = nullptr;
    QComboBox *skColorBoxbackground = nullptr, *skColorBoxcmb = nullptr;
    QComboBox *skFontCmb = nullptr, *skFontSizeCmb = nullptr;
    QCheckBox *skChkBold = nullptr, *skChkItalic = nullptr, *skChkUnderline = nullptr,
              *skChkStrikeOut = nullptr;
    QToolButton *imgbtnPlay = nullptr, *imgbtnpause = nullptr;
    TTrackBar* trcPreview = nullptr;
    QLabel *lblTime = nullptr, *lblPTS = nullptr;
    QPushButton *btnHelp = nullptr, *btnOk = nullptr, *btnCancel = nullptr;

protected:
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    QLayout* BuildPlayerColumn();
    QLayout* BuildLayerColumn();
    QWidget* BuildFontBox();
    QWidget* BuildBackgroundBox();
    QLayout* BuildPlacement();
    void BuildFoot(QWidget* title, QLayout* body);
    void ConnectControls();
    void ConnectCommands();
    void ConnectLayerList();
    void ConnectPlacement();
    void ConnectTextSettings();
    void FrameArrived();
    TWmRow* AppendRow(const QString& text, const TWmItemRec& rec);
    TWmRow* RowOf(const TBitmapLayer* layer) const;
    void SelectLayer(TBitmapLayer* layer);
    void MakeSelectable(TBitmapLayer* layer);
    void PlaceInCentre(TBitmapLayer* layer);
    // A layer's place on the frame in whole pixels.
    static TWmPlace PlaceOf(const TBitmapLayer* layer);
    TBitmapLayer* NewTextLayer(const QString& text, const TWmFont& font, bool hasBack,
                               uint32_t backColor, int opacity, QSize forcedSize = QSize());
    void LoadLayers();
    void LoadControls(TWmRow* row);
    void EnableLayerControls(bool enabled);
    void EnableTextControls(bool enabled);
    void ShowRange(int startSec, int endSec);
    void RangeChanged();
    void PositionSliderChanged();
    void LayerMovedInView();
    void MoveRow(int delta);
    void HideEditor();
    void Teardown();
    TWmFont FontFromControls(const TWmFont& style) const;
    void SelectColour(QComboBox* box, uint32_t colour);
    // Moves the seek bar to the point x and starts a seek: the bar's new
    // position, or nothing when there is no length to seek in.
    std::optional<int> MoveSeekBarTo(int x);
    void SliderPressed(int x);
    void SliderDragged(int x);
    void SetFrameBuffer(bool active);
    void Warn(const std::string& text);

    TGlobalObject& global_;
    TMessageBox& messages_;
    TShellOpener& shell_;
    TlvFilesRecord* job_ = nullptr;
    bool loading_ = false;  // controls are being set from a row: no edits
    bool torndown_ = false; // the player has been stopped and the rows freed
    int editedRow_ = -1;    // the row the in-place editor is open on
    int framesShown_ = 0;

    // Handed over by the hook: guarded by frameMutex_.
    std::mutex frameMutex_;
    bool frameActive_ = false; // the frame buffer exists
    bool hookAttached_ = true; // false once the dialog is closing
    bool frameNew_ = false;
    TBitmap frame_;
    int64_t framePts_ = 0;
    std::atomic<bool> framePosted_{false}; // a FrameArrived call is queued

    // Last: destroyed first, so its threads end before the frame state goes.
    std::unique_ptr<player::TCustomPlayer> player_;
};
