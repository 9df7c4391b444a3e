// The media information window: what is inside the selected file.
#pragma once

#include "converter.h"
#include "mediainfo.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

class TfrmFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileInfo(QWidget* parent = nullptr);

    // Opens `sourceFile` as a task of the window's own conversion component
    // and fills the fields from the task's probe; an empty name (no row
    // selected) or a file that cannot be opened leaves them empty. The task
    // is cleared again at once, so the file is not held open.
    void ShowFile(const std::string& sourceFile);
    // The fields as shown.
    TMediaInfoFields Fields() const;

    QLabel* lblSourceName() const { return lblSourceName_; }
    QLabel* lblFileLength() const { return lblFileLength_; }
    QPushButton* OkButton() const { return okButton_; }

private:
    QLineEdit* Field(const char* name);
    void SetFields(const TMediaInfoFields& fields);

    QLabel* lblSourceName_ = nullptr;
    QLabel* lblFileLength_ = nullptr;
    QLineEdit* edtFormat_ = nullptr;
    QLineEdit* edtVideoCodec_ = nullptr;
    QLineEdit* edtResloution_ = nullptr;
    QLineEdit* edtFrameRate_ = nullptr;
    QLineEdit* edtTotalFrame_ = nullptr;
    QLineEdit* edtBitRate_ = nullptr;
    QLineEdit* edtAudioForamt_ = nullptr;
    QLineEdit* edtSampleRate_ = nullptr;
    QLineEdit* edtChannel_ = nullptr;
    QLineEdit* edtAudioBitRate_ = nullptr;
    QPushButton* okButton_ = nullptr;
    TCustomConverter InfoConverter; // opens the file and probes it; nothing else
};
