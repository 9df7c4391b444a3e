// The settings window: the format chooser and the video and audio
// parameter lists of the chosen format. Confirming stores the choice in the
// format's section of the settings file; Cancel stores nothing.
#pragma once

#include "dialogs.h"
#include "formatchooser.h"
#include "globalobject.h"
#include "settingsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <array>
#include <functional>

class TFormatChooserWidget;

class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    TfrmSettings(TGlobalObject& global, TMessageBox& messages, QWidget* parent = nullptr);
    ~TfrmSettings() override;

    // Called after Ok has stored the choice (the main window rebuilds its
    // own chooser).
    std::function<void()> OnFormatStored;

    // Fills everything from the two files; runs whenever the window shows.
    void FormShow();
    void btnDefaultClick();
    void btnOkClick();

    QComboBox* List(TParam param) const { return lists_[static_cast<size_t>(param)]; }
    QComboBox* cmbZoom() const { return cmbZoom_; }
    QCheckBox* ckKeepTracks() const { return ckKeepTracks_; }
    TFormatChooserWidget* Chooser() const { return chooserWidget_; }
    TFormatChooser& ChooserModel() { return chooser_; }
    QPushButton* btnOk() const { return btnOk_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QPushButton* btnDefault() const { return btnDefault_; }
    // The line that says why a typed key was refused.
    QLabel* lblHint() const { return lblHint_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QComboBox* AddList(QGroupBox* group, const char* label, const char* name, bool editable);
    void FormatChanged();
    TSettingsState ReadState() const;
    void ApplyState(const TSettingsState& state);
    bool KeyPressed(TParam param, QKeyEvent* event);
    void FocusLeft(TParam param);
    void Warn(std::string_view text);

    TGlobalObject& global_;
    TMessageBox& messages_;
    TIniFile settings_;
    TFormatChooser chooser_;
    TFormatChooserWidget* chooserWidget_ = nullptr;
    std::array<QComboBox*, kParamCount> lists_{};
    QComboBox* cmbZoom_ = nullptr;
    QCheckBox* ckKeepTracks_ = nullptr;
    QPushButton* btnDefault_ = nullptr;
    QPushButton* btnOk_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QLabel* lblHint_ = nullptr;
};
