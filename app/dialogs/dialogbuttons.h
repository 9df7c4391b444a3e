// The Default, Ok and Cancel buttons at the foot of the settings windows.
#pragma once

#include <QHBoxLayout>
#include <QPushButton>

struct TDialogButtons {
    QPushButton* Default = nullptr;
    QPushButton* Ok = nullptr; // the default button
    QPushButton* Cancel = nullptr;
    QHBoxLayout* Row = nullptr; // Default at the left, Ok and Cancel at the right
};

inline TDialogButtons MakeDialogButtons(QWidget* parent) {
    TDialogButtons b;
    b.Default = new QPushButton("&Default", parent);
    b.Default->setObjectName("btnDefault");
    b.Ok = new QPushButton("&Ok", parent);
    b.Ok->setObjectName("btnOk");
    b.Ok->setDefault(true);
    b.Cancel = new QPushButton("&Cancel", parent);
    b.Cancel->setObjectName("btnCancel");
    b.Row = new QHBoxLayout;
    b.Row->addWidget(b.Default);
    b.Row->addStretch(1);
    b.Row->addWidget(b.Ok);
    b.Row->addWidget(b.Cancel);
    return b;
}
