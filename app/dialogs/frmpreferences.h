// The preferences window: snapshot folder, sizes and formats, JPEG quality
// and the work priority of conversions.
#pragma once

#include "dialogs.h"
#include "globalobject.h"
#include "outputfolders.h"
#include "preferences.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

// Holds a reference to each service it is given and a pointer to each control; the accessors below
// return those pointers, not copies, so callers read and set the controls directly.
class TfrmPreference : public QDialog {
    Q_OBJECT
public:
    // All five services are held by reference, so each must outlive the dialog.
    TfrmPreference(TGlobalObject& global, TOutputFolders& folders, TFolderBrowser& browser,
                   TShellOpener& shell, TMessageBox& messages, QWidget* parent = nullptr);

    // Fills the controls from the settings file; runs whenever it shows.
    void FormShow();
    void btnDefaultClick();
    void btnOkClick();

    QLineEdit* edtSnapDirectory() const { return edtSnapDirectory_; }
    QCheckBox* ckFullSize() const { return ckFullSize_; }
    QCheckBox* ckSmallSize() const { return ckSmallSize_; }
    QCheckBox* ckBmp() const { return ckBmp_; }
    QCheckBox* ckJpg() const { return ckJpg_; }
    QSpinBox* spedCmp() const { return spedCmp_; }
    QSlider* trcCmp() const { return trcCmp_; }
    // The id of the checked button in rdGrpPriority_, or -1 while none is checked; it uses the
    // group without a null check, so the group must exist first.
    int SelectedPriority() const { return rdGrpPriority_->checkedId(); }
    // Takes an index, while SelectedPriority reports the group's button id.
    void SelectPriority(int index);
    QPushButton* btnOk() const { return btnOk_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QPushButton* btnDefault() const { return btnDefault_; }
    QPushButton* btnBrows() const { return btnBrows_; }
    QPushButton* btnOpen() const { return btnOpen_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    class QGroupBox* BuildSnapshotBox();
    class QGroupBox* BuildPriorityBox();
    void ConnectControls();
    QCheckBox* Check(const char* caption, const char* name);
    void Pair(QCheckBox* box, QCheckBox* partner);
    void SetValues(const TPreferenceValues& values);
    void UpdateQualityControls();

    // Fixed at construction; references cannot be reseated.
    TGlobalObject& global_;
    TOutputFolders& folders_;
    TFolderBrowser& browser_;
    TShellOpener& shell_;
    TMessageBox& messages_;
    // Every control pointer starts null, and the accessors return whatever is stored here, null
    // included.
    QLineEdit* edtSnapDirectory_ = nullptr;
    QCheckBox* ckFullSize_ = nullptr;
    QCheckBox* ckSmallSize_ = nullptr;
    QCheckBox* ckBmp_ = nullptr;
    QCheckBox* ckJpg_ = nullptr;
    QSpinBox* spedCmp_ = nullptr;
    QSlider* trcCmp_ = nullptr;
    // SelectedPriority reads its checkedId().
    QButtonGroup* rdGrpPriority_ = nullptr;
    QPushButton* btnBrows_ = nullptr;
    QPushButton* btnOpen_ = nullptr;
    QPushButton* btnDefault_ = nullptr;
    QPushButton* btnOk_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};
