/*
 * Runs the settings dialog: a format chooser above the video and audio parameter lists, a zoom
 * list and a keep-tracks box. Every change of state takes the same path. ReadState copies the
 * controls into a TSettingsState, LoadSettingsState or ApplyDefaultIndexes rewrites it for the
 * current format code, and ApplyState writes it back with signals blocked. Editable lists pass
 * each key through KeyPressed and are checked by FocusLeft when focus leaves them. Ok runs that
 * check for the focused list, then writes the format's section, the chooser's list state and the
 * chosen format, in that order.
 */
#include "frmsettings.h"

#include "skin.h"

#include "dialogbuttons.h"

#include "formatchooserwidget.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Fill and frame colours of the focused row, as red, green, blue.
const QColor kFocusFill(185, 204, 236);
const QColor kFocusFrame(122, 160, 218);

// Rows of the fixed lists: the focused one filled and framed like the
// format chooser's, the others on white; one line, elided at the end.
class TListRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // For a row 100 pixels wide: white everywhere, the frame on columns 1 and 98, the fill on 2 to
    // 97, so a one-pixel white rim surrounds the frame; the same holds top to bottom.
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QRect r = option.rect;
        if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
            p->fillRect(r, Qt::white);
            p->fillRect(r.adjusted(2, 2, -2, -2), kFocusFill);
            p->setPen(kFocusFrame);
            p->drawRect(r.adjusted(1, 1, -2, -2));
        } else {
            p->fillRect(r, Qt::white);
        }
        // Inset 3 pixels on each side and elided to that width, so a long entry ends in an
        // ellipsis instead of wrapping.
        const QRect textRect = r.adjusted(3, 0, -3, 0);
        const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                           Qt::ElideRight, textRect.width());
        // Black while enabled; otherwise the palette's disabled text colour.
        p->setPen((option.state & QStyle::State_Enabled)
                      ? QColor(Qt::black)
                      : option.palette.color(QPalette::Disabled, QPalette::Text));
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
};

// lists_ is indexed by the TParam value, so index i and ParamAt(i) name the same list.
TParam ParamAt(int i) {
    return static_cast<TParam>(i);
}

} // namespace

// Members start in the header's order, so settings_ is ready before chooser_ is built on it.
TfrmSettings::TfrmSettings(TGlobalObject& global, TMessageBox& messages, QWidget* parent)
    : QDialog(parent), global_(global), messages_(messages), settings_(global.Settings()),
      chooser_(TChooserKind::SettingsDialog, settings_) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel("Output Format:", this));
    chooserWidget_ = new TFormatChooserWidget(chooser_, this, this);
    chooserWidget_->setMinimumWidth(340);
    formatRow->addWidget(chooserWidget_, 1);
    layout->addLayout(formatRow);
    // Each format picked in the chooser reloads the lists through FormatChanged.
    chooser_.OnChosen = [this] { FormatChanged(); };

    auto* video = new QGroupBox("Video Options", this);
    video->setLayout(new QFormLayout);
    // Each list goes into the slot of its TParam value; only Frame Size, both BitRate lists and
    // SampleRate are editable.
    lists_[0] = AddList(video, "Frame Size:", "cmbVideoSize", true);
    lists_[1] = AddList(video, "BitRate (Kbps):", "cmbVideoBitRate", true);
    lists_[2] = AddList(video, "FrameRate (Fps):", "cmbFrameRate", false);
    lists_[3] = AddList(video, "Encoder:", "cmbVideoEncoder", false);
    cmbZoom_ = AddList(video, "Zoom:", "cmbZoom", false);
    for (std::string_view item : kZoomItems)
        cmbZoom_->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
    // No zoom item is selected until ApplyState sets one.
    cmbZoom_->setCurrentIndex(-1);
    auto* audio = new QGroupBox("Audio Options", this);
    audio->setLayout(new QFormLayout);
    lists_[4] = AddList(audio, "SampleRate (Hz):", "cmbSamplerate", true);
    lists_[5] = AddList(audio, "BitRate (Kbps):", "cmbAudioBitRate", true);
    // Slot 8 is laid out before slots 6 and 7: the slots follow TParam, while the rows follow the
    // window.
    lists_[8] = AddList(audio, "Encoder:", "cmbAudioEncoder", false);
    lists_[6] = AddList(audio, "Channel:", "cmbChannel", false);
    lists_[7] = AddList(audio, "Volume:", "cmbVolume", false);
    auto* groups = new QHBoxLayout;
    groups->addWidget(video);
    groups->addWidget(audio);
    layout->addLayout(groups);
    ckKeepTracks_ = new QCheckBox("Keep all audio tracks and subtitles", this);
    ckKeepTracks_->setObjectName("ckKeepTracks");
    // Stays disabled until a state enables it.
    ckKeepTracks_->setEnabled(false);
    layout->addWidget(ckKeepTracks_);

    const TDialogButtons row = MakeDialogButtons(this);
    btnDefault_ = row.Default;
    btnOk_ = row.Ok;
    btnCancel_ = row.Cancel;
    QHBoxLayout* buttons = row.Row;
    lblHint_ = new QLabel(this);
    lblHint_->setObjectName("lblHint");
    layout->addWidget(lblHint_);
    layout->addStretch(1);
    layout->addLayout(buttons);
    connect(btnDefault_, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(btnOk_, &QPushButton::clicked, this, [this] { btnOkClick(); });
    // Cancel only rejects, so nothing changed in the window reaches the settings file.
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    SetDesignedSize(this, QSize(560, 330));
}

TfrmSettings::~TfrmSettings() {
    // The chooser's widgets draw from chooser_, which dies before the
    // dialog's children would be deleted.
    delete chooserWidget_->List();
    delete chooserWidget_;
}

QComboBox* TfrmSettings::AddList(QGroupBox* group, const char* label, const char* name,
                                 bool editable) {
    auto* list = new QComboBox(group);
    list->setObjectName(name);
    list->setEditable(editable);
    list->setMinimumWidth(150);
    if (editable) {
        // Typed text is never added as an item, and with no completer nothing is filled in while
        // typing.
        list->setInsertPolicy(QComboBox::NoInsert);
        list->setCompleter(nullptr); // typed text stays exactly as typed
        // Both the combo and its line edit are filtered: keys arrive at the line edit, and the
        // leaving check comes from the combo's focus-out.
        list->installEventFilter(this);
        list->lineEdit()->installEventFilter(this);
    } else {
        list->setItemDelegate(new TListRowDelegate(list));
    }
    // Relies on the group's layout being a QFormLayout, which the constructor sets before adding
    // any list.
    static_cast<QFormLayout*>(group->layout())->addRow(label, list);
    return list;
}

void TfrmSettings::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, such as a restore from minimised, and keep
    // unsaved edits; only shows the application asks for reload the controls.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmSettings::FormShow() {
    lblHint_->clear();
    // Falls back to "1" when the settings have no code; the stored name is made canonical before
    // the chooser uses it.
    chooser_.CurFormatCode = settings_.ReadString(kSettingsSection, kFormatCodeKey, "1");
    chooser_.CurFormatName = std::string(CanonicalFormatName(
        settings_.ReadString(kSettingsSection, kFormatNameKey, kDialogDefaultFormatName)));
    chooserWidget_->BuildFormatList();
    // The current controls are the base that LoadSettingsState fills for TLoadMode::Show.
    TSettingsState state = ReadState();
    LoadSettingsState(global_.Formats(), settings_, chooser_.CurFormatCode, TLoadMode::Show, state);
    ApplyState(state);
}

void TfrmSettings::FormatChanged() {
    TSettingsState state = ReadState();
    LoadSettingsState(global_.Formats(), settings_, chooser_.CurFormatCode, TLoadMode::FormatChange,
                      state);
    ApplyState(state);
}

TSettingsState TfrmSettings::ReadState() const {
    TSettingsState state;
    for (int i = 0; i < kParamCount; ++i) {
        const QComboBox* list = lists_[static_cast<size_t>(i)];
        TParamState& s = state.Params[static_cast<size_t>(i)];
        for (int item = 0; item < list->count(); ++item)
            s.Items.push_back(list->itemText(item).toStdString());
        s.Text = list->currentText().toStdString();
        s.ItemIndex = list->currentIndex();
        // A typed value that differs from the selected item is the user's own.
        if (s.ItemIndex >= 0 && list->itemText(s.ItemIndex) != list->currentText())
            s.ItemIndex = -1;
        s.Enabled = list->isEnabled();
    }
    state.ZoomIndex = cmbZoom_->currentIndex();
    state.ZoomEnabled = cmbZoom_->isEnabled();
    state.KeepTracks = ckKeepTracks_->isChecked();
    state.KeepTracksEnabled = ckKeepTracks_->isEnabled();
    return state;
}

void TfrmSettings::ApplyState(const TSettingsState& state) {
    for (int i = 0; i < kParamCount; ++i) {
        QComboBox* list = lists_[static_cast<size_t>(i)];
        const TParamState& s = state.Params[static_cast<size_t>(i)];
        // Blocked so that clearing and refilling emit no index or text changes while the state is
        // half applied.
        const QSignalBlocker block(list);
        list->clear();
        for (const std::string& item : s.Items)
            list->addItem(QString::fromStdString(item));
        // Index -1 selects nothing, and an editable list then gets its typed text back.
        list->setCurrentIndex(s.ItemIndex);
        if (list->isEditable() && s.ItemIndex < 0)
            list->setEditText(QString::fromStdString(s.Text));
        list->setEnabled(s.Enabled);
        // Shows every item without a scroll bar, and at least one row even when the list is empty.
        list->setMaxVisibleItems(std::max(1, list->count()));
    }
    cmbZoom_->setCurrentIndex(state.ZoomIndex);
    cmbZoom_->setEnabled(state.ZoomEnabled);
    ckKeepTracks_->setChecked(state.KeepTracks);
    ckKeepTracks_->setEnabled(state.KeepTracksEnabled);
}

void TfrmSettings::btnDefaultClick() {
    TSettingsState state = ReadState();
    // Changes the controls only; nothing is written until Ok.
    ApplyDefaultIndexes(global_.Formats(), chooser_.CurFormatCode, state);
    ApplyState(state);
}

void TfrmSettings::btnOkClick() {
    // Confirming with the keyboard does not take the focus from the list
    // being typed in, so its leaving check runs here.
    for (int i = 0; i < kParamCount; ++i) {
        QComboBox* list = lists_[static_cast<size_t>(i)];
        if (list->isEditable() && (list->hasFocus() || list->lineEdit()->hasFocus()))
            FocusLeft(ParamAt(i));
    }
    const TSettingsState state = ReadState();
    const TIniValues values =
        SettingsValues(global_.Formats(), chooser_.CurFormatCode, chooser_.CurFormatName, state);
    // The three writes run in order and stop at the first failure: the format's own section, then
    // the chooser's list state, then the chosen name and code in the main section.
    if (!settings_.WriteValues(SettingsSectionName(chooser_.CurFormatCode), values) ||
        !chooser_.SaveFormatListState() ||
        !settings_.WriteValues(kSettingsSection,
                               {{std::string(kFormatNameKey), chooser_.CurFormatName},
                                {std::string(kFormatCodeKey), chooser_.CurFormatCode}})) {
        // Nothing is lost: the window stays open with the user's choice.
        messages_.Show(settings_.LastError(), "Warning", TMsgButtons::mbOk, TMsgIcon::miError);
        return;
    }
    // Called only after all three writes succeed, and before the dialog closes.
    if (OnFormatStored)
        OnFormatStored();
    accept();
}

void TfrmSettings::Warn(std::string_view text) {
    messages_.Show(text, "Warning", TMsgButtons::mbOk, TMsgIcon::miWarning);
}

bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
    // Finds the editable list that owns the watched object, whether that is the combo or its line
    // edit.
    for (int i = 0; i < kParamCount; ++i) {
        QComboBox* list = lists_[static_cast<size_t>(i)];
        if (!list->isEditable() || (watched != list && watched != list->lineEdit()))
            continue;
        if (event->type() == QEvent::KeyPress)
            return KeyPressed(ParamAt(i), static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::FocusOut && watched == list) {
            // Opening the drop-down or a message box is not leaving the list,
            // and Cancel takes nothing of it: no check then.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason &&
                QApplication::focusWidget() != btnCancel_)
                FocusLeft(ParamAt(i));
        }
        // Stops at the first matching list; every event except a key press handled above still
        // reaches QDialog::eventFilter.
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmSettings::KeyPressed(TParam param, QKeyEvent* event) {
    if (event->key() == Qt::Key_Backspace ||
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false; // editing and shortcut keys (Ctrl+A, Ctrl+V...) type no character
    const QList<uint> chars = event->text().toUcs4();
    // Keys that type nothing (arrows, Tab) and control shortcuts pass.
    if (chars.size() != 1 || chars.front() < 0x20 || chars.front() == 0x7f)
        return false;
    const char32_t key = chars.front();
    QComboBox* list = List(param);
    // The frame size check also receives the text already typed, while the other lists are checked
    // on the key alone.
    const TKeyCheck check = param == TParam::VideoSize
                                ? CheckVideoSizeKey(key, list->currentText().toStdString())
                                : CheckNumericKey(key);
    if (check == TKeyCheck::Accept) {
        lblHint_->clear();
        return false;
    }
    // A refused key is said in the window's hint line, not in a box that
    // would have to be closed after every key.
    if (check == TKeyCheck::RejectWithMessage)
        lblHint_->setText(QString::fromUtf8(kMsgEnterNumerical.data(),
                                            static_cast<qsizetype>(kMsgEnterNumerical.size())));
    // Every refused key beeps, whether or not the hint line gets a message, and returning true
    // keeps it out of the text.
    QApplication::beep();
    return true;
}

void TfrmSettings::FocusLeft(TParam param) {
    QComboBox* list = List(param);
    // A disabled list is not checked.
    if (!list->isEnabled())
        return;
    const std::string text = list->currentText().toStdString();
    // Falls back to the second item when the list has at least two; with fewer, the refused text
    // stays.
    auto recover = [list] {
        if (list->count() > 1)
            list->setCurrentIndex(1);
    };
    switch (param) {
    case TParam::VideoSize: {
        const TFrameSizeCheck check = CheckFrameSize(text);
        if (check.Kind == TFrameSizeCheck::fsInvalid) {
            Warn(kMsgFrameSizeInvalid);
            recover();
        } else if (check.Kind == TFrameSizeCheck::fsCorrected) {
            messages_.Show(check.Message, kInputErrorCaption, TMsgButtons::mbOk, TMsgIcon::miError);
            // The correction goes in as typed text with no item selected, so ReadState keeps it as
            // the user's own value.
            list->setCurrentIndex(-1);
            list->setEditText(QString::fromStdString(check.Corrected));
        }
        break;
    }
    case TParam::VideoBitRate:
        if (!IsValidVideoBitRate(text)) {
            Warn(kMsgVideoBitRateInvalid);
            recover();
        }
        break;
    case TParam::AudioBitRate:
        if (!IsValidAudioBitRate(text)) {
            Warn(kMsgAudioBitRateInvalid);
            recover();
        }
        break;
    case TParam::SampleRate:
        if (!IsValidSampleRate(text)) {
            Warn(kMsgSampleRateInvalid);
            recover();
        }
        break;
    // Parameters not named above get no leaving check.
    default:
        break;
    }
}
