/*
 * Builds a read-only information window and fills it from a probe of one file. ShowFile clears the
 * window's own converter, loads its libraries from the LibAV folder under the program folder, adds
 * the file as a task and turns probe 0 of that task into a field set. SetFields copies that set
 * into the labels and line edits, and Fields reads the same widgets back in the same order. Any
 * step that fails leaves the default-constructed field set, so the window still fills, with
 * whatever those defaults hold.
 */
#include "frmmediainfo.h"

#include "skin.h"

#include "named.h"
#include "probe.h"
#include "utils.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

// Each edit is made by Field with the dialog as parent and moves into its group box when the
// group's form layout adds it. The only button is Ok, which accepts, so closing the window changes
// nothing.
TfrmFileInfo::TfrmFileInfo(QWidget* parent) : QDialog(parent) {
    setObjectName("frmFileInfo");
    setWindowTitle("File information");
    setModal(true);

    auto* top = new QFormLayout;
    lblSourceName_ = NewNamed<QLabel>("lblSourceName", this);
    lblFileLength_ = NewNamed<QLabel>("lblFileLength", this);
    top->addRow("File Name:", lblSourceName_);
    top->addRow("Duration:", lblFileLength_);

    auto* videoGroup = NewNamed<QGroupBox>("grpbx1", "Video ", this);
    auto* video = new QFormLayout(videoGroup);
    edtFormat_ = Field("edtFormat");
    edtVideoCodec_ = Field("edtVideoCodec");
    edtResloution_ = Field("edtResloution");
    edtFrameRate_ = Field("edtFrameRate");
    edtTotalFrame_ = Field("edtTotalFrame");
    edtBitRate_ = Field("edtBitRate");
    video->addRow("Format:", edtFormat_);
    video->addRow("Codec:", edtVideoCodec_);
    video->addRow("Resolution:", edtResloution_);
    video->addRow("Frame Rate:", edtFrameRate_);
    video->addRow("Total Frame:", edtTotalFrame_);
    video->addRow("Bit Rate:", edtBitRate_);

    auto* audioGroup = NewNamed<QGroupBox>("grpbx2", "Audio", this);
    auto* audio = new QFormLayout(audioGroup);
    edtAudioForamt_ = Field("edtAudioForamt");
    edtSampleRate_ = Field("edtSampleRate");
    edtChannel_ = Field("edtChannel");
    edtAudioBitRate_ = Field("edtAudioBitRate");
    audio->addRow("Format:", edtAudioForamt_);
    audio->addRow("Sample Rate:", edtSampleRate_);
    audio->addRow("Channel:", edtChannel_);
    audio->addRow("Bit Rate:", edtAudioBitRate_);

    okButton_ = NewNamed<QPushButton>("btn1", "&Ok", this);
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(videoGroup);
    layout->addWidget(audioGroup);
    layout->addStretch(1);
    layout->addLayout(buttons);
    SetDesignedSize(this, QSize(420, 460));
}

// Read-only, so the user can select and copy the text but cannot change what Fields later returns.
QLineEdit* TfrmFileInfo::Field(const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    return edit;
}

void TfrmFileInfo::ShowFile(const std::string& sourceFile) {
    TMediaInfoFields fields;
    // Cleared before adding, so the task added below is the only one the converter holds when its
    // probe is read.
    InfoConverter.ClearTasks();
    // The && keeps an empty name from loading the libraries at all, and a failed library load
    // skips the probe.
    if (!sourceFile.empty() && InfoConverter.LoadLibraries(ProgramFolder() + "LibAV")) {
        const int task = InfoConverter.AddTask(sourceFile);
        // A negative task index means the file was not added, and probe 0 of a task may also be
        // absent; either case keeps the default fields.
        if (TAVProbe* probe = task >= 0 ? InfoConverter.TaskProbe(task, 0) : nullptr)
            fields = MediaInfoFromProbe(*probe);
        InfoConverter.ClearTasks();
    }
    // Runs on every path, so a failed probe also replaces whatever an earlier ShowFile displayed.
    SetFields(fields);
}

void TfrmFileInfo::SetFields(const TMediaInfoFields& f) {
    auto set = [](auto* widget, const std::string& text) {
        widget->setText(QString::fromStdString(text));
    };
    set(lblSourceName_, f.SourceName);
    set(lblFileLength_, f.FileLength);
    set(edtFormat_, f.Format);
    set(edtVideoCodec_, f.VideoCodec);
    set(edtResloution_, f.Resolution);
    set(edtFrameRate_, f.FrameRate);
    set(edtTotalFrame_, f.TotalFrame);
    set(edtBitRate_, f.BitRate);
    set(edtAudioForamt_, f.AudioFormat);
    set(edtSampleRate_, f.SampleRate);
    set(edtChannel_, f.Channel);
    set(edtAudioBitRate_, f.AudioBitRate);
}

// Reads the widgets rather than a stored copy, so the result matches exactly what SetFields put
// there.
TMediaInfoFields TfrmFileInfo::Fields() const {
    TMediaInfoFields f;
    f.SourceName = lblSourceName_->text().toStdString();
    f.FileLength = lblFileLength_->text().toStdString();
    f.Format = edtFormat_->text().toStdString();
    f.VideoCodec = edtVideoCodec_->text().toStdString();
    f.Resolution = edtResloution_->text().toStdString();
    f.FrameRate = edtFrameRate_->text().toStdString();
    f.TotalFrame = edtTotalFrame_->text().toStdString();
    f.BitRate = edtBitRate_->text().toStdString();
    f.AudioFormat = edtAudioForamt_->text().toStdString();
    f.SampleRate = edtSampleRate_->text().toStdString();
    f.Channel = edtChannel_->text().toStdString();
    f.AudioBitRate = edtAudioBitRate_->text().toStdString();
    return f;
}
