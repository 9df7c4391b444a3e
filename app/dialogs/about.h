// The About box: the product's name, version and web address.
#pragma once

#include "dialogs.h"
#include "globalobject.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    TfrmAbout(const TGlobalObject& global, TShellOpener& shell, TMessageBox& messages,
              QWidget* parent = nullptr);

    QLabel* lblAppNameVer() const { return lblAppNameVer_; }
    QLabel* lblLink() const { return lblLink_; }
    QPushButton* OkButton() const { return okButton_; }
    // What a click on the link does.
    void lblLinkClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    const TGlobalObject& global_;
    TShellOpener& shell_;
    TMessageBox& messages_;
    QLabel* productMark_ = nullptr;
    QLabel* lblAppNameVer_ = nullptr;
    QLabel* lblLink_ = nullptr;
    QPushButton* okButton_ = nullptr;
};
