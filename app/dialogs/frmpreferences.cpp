/*
 * Edits the snapshot and work-priority preferences in a modal dialog. Each non-spontaneous show
 * reads the stored settings and the snapshot folder into the controls through SetValues. Default
 * fills the controls with built-in defaults, Ok gathers them into a value set and stores it,
 * closing only when storing succeeds, and Cancel rejects without writing. Pair links the two size
 * boxes and the two format boxes, the JPG box enables the quality controls, and the quality slider
 * and spin box mirror each other. The folder buttons hand the shown path to the folder, browser
 * and shell objects passed in.
 */
#include "frmpreferences.h"

#include "skin.h"

#include "dialogbuttons.h"
#include "named.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

const char* const kQualityHint =
    "Use Compression Quality to set the compression quality of the \r\nJPEG image when writing "
    "out a snapshot jpeg image. Higher compression \r\nresults in a poorer picture quality, but a "
    "smaller file size. \r\n\r\n The higher the Compression Quality value (up to a maximum of "
    "100), \r\nthe better the image quality, but the larger the file size. \r\nThe lower the "
    "Compression Quality value (to a minimum of 1),\r\n the smaller the resulting file size, but "
    "at the expense of picture quality.";

} // namespace

// The collaborators are held by reference, so each must outlive the dialog.
TfrmPreference::TfrmPreference(TGlobalObject& global, TOutputFolders& folders,
                               TFolderBrowser& browser, TShellOpener& shell, TMessageBox& messages,
                               QWidget* parent)
    : QDialog(parent), global_(global), folders_(folders), browser_(browser), shell_(shell),
      messages_(messages) {
    setObjectName("frmPreference");
    setWindowTitle("Preference");
    setModal(true);

    QGroupBox* snapshot = BuildSnapshotBox();
    QGroupBox* priority = BuildPriorityBox();
    // The shared button row supplies Default, Ok and Cancel; only their pointers are kept here,
    // and ConnectControls wires them.
    const TDialogButtons row = MakeDialogButtons(this);
    btnDefault_ = row.Default;
    btnOk_ = row.Ok;
    btnCancel_ = row.Cancel;
    QHBoxLayout* buttons = row.Row;

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(snapshot);
    layout->addWidget(priority);
    layout->addStretch(1);
    layout->addLayout(buttons);

    ConnectControls();
    SetDesignedSize(this, QSize(480, 390));
}

// The snapshot folder, size, format and JPEG quality.
QGroupBox* TfrmPreference::BuildSnapshotBox() {
    auto* snapshotGroup = NewNamed<QGroupBox>("grpbx2", "Snapshot", this);
    auto* grid = new QGridLayout(snapshotGroup);
    grid->addWidget(new QLabel("Snapshot folder:", snapshotGroup), 0, 0);
    edtSnapDirectory_ = NewNamed<QLineEdit>("edtSnapDirectory", snapshotGroup);
    edtSnapDirectory_->setReadOnly(true);
    grid->addWidget(edtSnapDirectory_, 0, 1, 1, 2);
    btnBrows_ = NewNamed<QPushButton>("btnBrows", "&Browse", snapshotGroup);
    btnOpen_ = NewNamed<QPushButton>("btnOpen", "&Open", snapshotGroup);
    auto* folderButtons = new QHBoxLayout;
    folderButtons->addWidget(btnBrows_);
    folderButtons->addWidget(btnOpen_);
    grid->addLayout(folderButtons, 0, 3);

    grid->addWidget(new QLabel("Snapshot size:", snapshotGroup), 1, 0);
    ckSmallSize_ = Check("Small Size", "ckSmallSize");
    ckFullSize_ = Check("Full Size", "ckFullSize");
    grid->addWidget(ckSmallSize_, 1, 1);
    grid->addWidget(ckFullSize_, 1, 2);
    grid->addWidget(new QLabel("Snapshot format:", snapshotGroup), 2, 0);
    ckBmp_ = Check("BMP", "ckBmp");
    ckJpg_ = Check("JPG", "ckJpg");
    grid->addWidget(ckBmp_, 2, 1);
    grid->addWidget(ckJpg_, 2, 2);

    grid->addWidget(new QLabel("Jpg Compression Quality:", snapshotGroup), 3, 0);
    spedCmp_ = NewNamed<QSpinBox>("spedCmp", snapshotGroup);
    spedCmp_->setRange(kMinJpgQuality, kMaxJpgQuality);
    // The hint is written with \r\n breaks, which are turned into \n for the tooltip.
    spedCmp_->setToolTip(QString(kQualityHint).replace("\r\n", "\n"));
    trcCmp_ = NewNamed<QSlider>("trcCmp", Qt::Horizontal, snapshotGroup);
    trcCmp_->setRange(kMinJpgQuality, kMaxJpgQuality);
    grid->addWidget(spedCmp_, 3, 1);
    grid->addWidget(trcCmp_, 3, 2, 1, 2);
    grid->addWidget(
        new QLabel("(The higher the value, the better the image quality.)", snapshotGroup), 4, 0, 1,
        4);
    return snapshotGroup;
}

QGroupBox* TfrmPreference::BuildPriorityBox() {
    auto* priority = NewNamed<QGroupBox>("rdGrpPriority", "Work priority", this);
    auto* priorityRow = new QHBoxLayout(priority);
    rdGrpPriority_ = new QButtonGroup(this);
    // Each radio button's id is its index in kPriorityItems, so checkedId and SelectPriority use
    // the same indices as TPreferenceValues::Priority.
    for (int i = 0; i < static_cast<int>(std::size(kPriorityItems)); ++i) {
        auto* item = new QRadioButton(kPriorityItems[i], priority);
        rdGrpPriority_->addButton(item, i);
        priorityRow->addWidget(item);
    }
    return priority;
}

void TfrmPreference::ConnectControls() {
    // Each pair is wired in both directions, so either box can be the one clicked off. Pair
    // listens to clicked, which Qt emits only on user action, so SetValues can set any combination
    // without the rule running.
    Pair(ckFullSize_, ckSmallSize_);
    Pair(ckSmallSize_, ckFullSize_);
    Pair(ckBmp_, ckJpg_);
    Pair(ckJpg_, ckBmp_);
    connect(ckJpg_, &QCheckBox::toggled, this, [this] { UpdateQualityControls(); });
    // valueChanged is emitted only when the value actually changes, so each mirror stops after one
    // round instead of looping.
    connect(trcCmp_, &QSlider::valueChanged, spedCmp_, &QSpinBox::setValue);
    connect(spedCmp_, &QSpinBox::valueChanged, trcCmp_, &QSlider::setValue);
    connect(btnBrows_, &QPushButton::clicked, this, [this] {
        const std::string shown = folders_.BrowseFolder(
            kSnapOutPutDirKey, edtSnapDirectory_->text().toStdString(), browser_);
        // The edit is read-only, so Browse and Default are the only ways the shown folder changes.
        edtSnapDirectory_->setText(QString::fromStdString(shown));
    });
    connect(btnOpen_, &QPushButton::clicked, this, [this] {
        folders_.OpenFolder(kSnapOutPutDirKey, edtSnapDirectory_->text().toStdString(), shell_);
    });
    connect(btnDefault_, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(btnOk_, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

QCheckBox* TfrmPreference::Check(const char* caption, const char* name) {
    auto* box = new QCheckBox(caption, this);
    box->setObjectName(name);
    return box;
}

void TfrmPreference::Pair(QCheckBox* box, QCheckBox* partner) {
    // Clicking a box off while its partner is off puts it back on, so at
    // least one size and one format are always chosen.
    connect(box, &QCheckBox::clicked, this, [box, partner](bool checked) {
        const bool state = PairedCheckState(checked, partner->isChecked());
        if (state != checked)
            box->setChecked(state);
    });
}

// An index with no button leaves the current choice as it is.
void TfrmPreference::SelectPriority(int index) {
    if (QAbstractButton* button = rdGrpPriority_->button(index))
        button->setChecked(true);
}

void TfrmPreference::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, such as restoring a minimized window;
    // skipping them keeps unsaved edits from being reloaded over.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TfrmPreference::FormShow() {
    folders_.ResolveFolder(kSnapOutPutDirKey);
    TPreferenceValues values = ReadPreferences(global_.Settings());
    // Replaces whatever SnapFolder ReadPreferences returned with the value from the folder store.
    values.SnapFolder = folders_.ReadFolder(kSnapOutPutDirKey);
    SetValues(values);
}

void TfrmPreference::SetValues(const TPreferenceValues& values) {
    edtSnapDirectory_->setText(QString::fromStdString(values.SnapFolder));
    ckFullSize_->setChecked(values.FullSize);
    ckSmallSize_->setChecked(values.SmallSize);
    ckBmp_->setChecked(values.Bmp);
    ckJpg_->setChecked(values.Jpg);
    spedCmp_->setValue(values.JpgQuality);
    trcCmp_->setValue(values.JpgQuality);
    SelectPriority(values.Priority);
    // Called explicitly because setChecked emits toggled only when the state changes; on a first
    // show with JPG off, the quality controls would otherwise stay enabled.
    UpdateQualityControls();
}

void TfrmPreference::UpdateQualityControls() {
    spedCmp_->setEnabled(ckJpg_->isChecked());
    trcCmp_->setEnabled(ckJpg_->isChecked());
}

void TfrmPreference::btnDefaultClick() {
    // Only the controls change; nothing is stored until Ok.
    SetValues(DefaultPreferences(TOutputFolders::DefaultFolder()));
}

void TfrmPreference::btnOkClick() {
    TPreferenceValues values;
    values.SnapFolder = edtSnapDirectory_->text().toStdString();
    values.FullSize = ckFullSize_->isChecked();
    values.SmallSize = ckSmallSize_->isChecked();
    values.Bmp = ckBmp_->isChecked();
    values.Jpg = ckJpg_->isChecked();
    // checkedId is -1 when no radio button is checked, and max turns that into 0, the first
    // priority item.
    values.Priority = std::max(0, rdGrpPriority_->checkedId());
    TIniFile settings = global_.Settings();
    // The spin edit's text, not its last valid value: what the user sees is
    // what is stored, and a text that is no quality stores nothing.
    if (!StorePreferences(settings, values, spedCmp_->cleanText().toStdString(),
                          TOutputFolders::DefaultFolder())) {
        // Storing failed, so the error is shown and the dialog stays open with the user's edits in
        // place.
        messages_.Show(settings.LastError(), "Warning", TMsgButtons::mbOk, TMsgIcon::miError);
        return;
    }
    accept();
}
