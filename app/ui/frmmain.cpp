#include "frmmain.h"

#include "ffloader.h"
#include "frmcrop.h"
#include "frmtrim.h"
#include "frmwatermark.h"
#include "maindialogs.h"
#include "named.h"
#include "previewpane.h"
#include "probe.h"
#include "skin.h"
#include "utils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

const char* const kAddFileFilter =
    "Windows Media files (*.wmv *.asf);;Windows Media Audio files (*.wma);;MPEG4 files "
    "(*.mp4);;Itunes Video files (*.m4v);;MPEG-4 Audio files (*.m4a);;All files (*)";

namespace {

// The folder holding private copies of the media libraries.
std::string LibraryFolder() {
    return ProgramFolder() + "LibAV";
}

} // namespace

TfrmMain::TfrmMain(TGlobalObject& global, QWidget* parent)
    : QWidget(parent), global_(global), settings_(global.Settings()), qtMessages_(this),
      messages_(&qtMessages_), folders_(global, *messages_, drives_),
      chooserRules_(global, *messages_, drives_), folderBrowser_(this, chooserRules_),
      formatChooser_(TChooserKind::MainWindow, settings_) {
    setObjectName("frmMain");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QString::fromStdString(global_.ProductTitle()));
    setStyleSheet("QWidget#frmMain { background: rgb(236,240,246); }");
    resize(920, 600);
    open_ = [this](const std::string& path, int64_t& us) { return OpenMedia(path, us); };

    dialogs_ =
        std::make_unique<TMainDialogs>(global_, this, messages_, folders_, folderBrowser_, shell_);
    BuildMenus();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 1);
    layout->setSpacing(6);
    layout->addWidget(BuildTitleBar());
    layout->addWidget(BuildToolBar());

    auto* centre = new QHBoxLayout;
    lvFIles_ = new TJobListWidget(jobs_, this);
    lvFIles_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvFIles_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdateEditMenu();
        skPopupMenuEdit_->popup(lvFIles_->viewport()->mapToGlobal(at));
    });
    connect(lvFIles_, &TJobListWidget::FilesDropped, this,
            [this](const QStringList& paths) { AddPaths(paths, true); });
    auto* left = new QVBoxLayout;
    left->addWidget(lvFIles_, 1);
    lblStatus_ = NewNamed<QLabel>("lblStatus", this);
    lblStatus_->setWordWrap(true);
    left->addWidget(lblStatus_);
    centre->addLayout(left, 1);

    preview_ = new TPreviewPane(settings_, jobs_, lvFIles_, folders_, shell_, this);
    preview_->RunAdd = [this] { btnAddClick(); };
    connect(lvFIles_, &QTreeWidget::itemSelectionChanged, this,
            [this] { preview_->UpdatePreviousNext(); });
    centre->addWidget(preview_, 0, Qt::AlignTop);
    layout->addLayout(centre, 1);
    layout->addWidget(BuildBottomBar());
    CreateConverter();
    RefreshButtons();
}

TfrmMain::~TfrmMain() = default;

QPushButton* TfrmMain::Button(const QString& caption, const char* name) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    return button;
}

QWidget* TfrmMain::BuildTitleBar() {
    lbl_appname_ = NewNamed<QLabel>("lbl_appname", this);
    std::vector<QToolButton*> buttons;
    QWidget* bar = MakeTitleBar(
        this, lbl_appname_, {{"btnSmall", "_", "Minimize"}, {"btnClose", "X", "Close"}}, &buttons);
    // dragging the window by its title bar: eventFilter
    connect(buttons[0], &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(buttons[1], &QToolButton::clicked, this, &QWidget::close);
    return bar;
}

void TfrmMain::BuildMenus() {
    skPopupMenuFile_ = new QMenu(this);
    skPopupMenuEdit_ = new QMenu(this);
    skPopupMenuHelp_ = new QMenu(this);

    auto add = [this](QMenu* menu, const QString& caption, auto slot) {
        QAction* action = menu->addAction(caption);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(skPopupMenuFile_, "&Add", [this] { btnAddClick(); });
    add(skPopupMenuFile_, "&Remove", [this] { btnRemoveClick(); });
    add(skPopupMenuFile_, "&Clear", [this] { btnClearClick(); });
    skPopupMenuFile_->addAction("&Start")->setEnabled(false);
    skPopupMenuFile_->addSeparator();
    add(skPopupMenuFile_, "Se&ttings", [this] { OpenSettings(false); });
    add(skPopupMenuFile_, "&Exit", [this] { close(); });

    QAction* crop = add(skPopupMenuEdit_, "&Crop", [this] { EditCrop(); });
    QAction* trim = add(skPopupMenuEdit_, "&Trim", [this] { EditTrim(); });
    QAction* mark =
        add(skPopupMenuEdit_, "&Video Effect && Water Mark", [this] { EditWaterMarks(); });
    skPopupMenuEdit_->addSeparator();
    add(skPopupMenuEdit_, "&Add", [this] { btnAddClick(); });
    QAction* remove = add(skPopupMenuEdit_, "&Remove", [this] { btnRemoveClick(); });
    QAction* clear = add(skPopupMenuEdit_, "&Clear", [this] { btnClearClick(); });
    QAction* start = skPopupMenuEdit_->addAction("&Start");
    skPopupMenuEdit_->addSeparator();
    QAction* info = add(skPopupMenuEdit_, "Video &Information", [this] {
        const TlvFilesRecord* job = jobs_.SelectedJob();
        dialogs_->ShowFileInfo(job ? job->SourceFile : std::string());
    });
    editItems_ = {crop, trim, mark, remove, clear, start, info};

    add(skPopupMenuHelp_, "&Help", [this] { dialogs_->OpenPage(TWebPage::wpHelp); });
    skPopupMenuHelp_->addSeparator();
    add(skPopupMenuHelp_, "&Support and Contact",
        [this] { dialogs_->OpenPage(TWebPage::wpSupport); });
    add(skPopupMenuHelp_, "&About", [this] { dialogs_->ShowAbout(); });
}

void TfrmMain::UpdateEditMenu() {
    const bool enabled = jobs_.EditItemsEnabled();
    for (QAction* action : editItems_)
        action->setEnabled(enabled);
}

// The editing dialogs play the file themselves: the preview stops first,
// so that one player runs at a time.
void TfrmMain::EditCrop() {
    TlvFilesRecord* job = jobs_.SelectedJob();
    if (!job)
        return;
    preview_->imgbtnStopClick();
    {
        TfrmCrop dialog(global_, this);
        dialog.Execute(*job);
    }
    // The dialog may have changed the volume and mute settings.
    preview_->RestoreVolume();
}

void TfrmMain::EditTrim() {
    if (!jobs_.SelectedJob())
        return;
    preview_->imgbtnStopClick();
    if (!frmTrim_)
        frmTrim_ = std::make_unique<TfrmTrim>(global_, this);
    if (frmTrim_->Execute(jobs_.Row(jobs_.Selected())))
        lvFIles_->Refresh();
}

void TfrmMain::EditWaterMarks() {
    TlvFilesRecord* job = jobs_.SelectedJob();
    if (!job)
        return;
    preview_->imgbtnStopClick();
    TfrmWaterMark dialog(global_, *messages_, shell_, this);
    dialog.Execute(*job);
}

QWidget* TfrmMain::BuildToolBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 0, 6, 0);
    auto* menubtnFile = Button("File", "menubtnFile");
    btnEdit_ = Button("Edit", "btnEdit");
    auto* menubtnHelp = Button("Help", "menubtnHelp");
    connect(menubtnFile, &QPushButton::clicked, this,
            [this, menubtnFile] { PopupBelow(skPopupMenuFile_, menubtnFile, 0, 0); });
    connect(btnEdit_, &QPushButton::clicked, this, [this] {
        UpdateEditMenu();
        PopupBelow(skPopupMenuEdit_, btnEdit_, 4, -5);
    });
    connect(menubtnHelp, &QPushButton::clicked, this,
            [this, menubtnHelp] { PopupBelow(skPopupMenuHelp_, menubtnHelp, 0, 0); });
    btnAdd_ = Button("&Add", "btnAdd");
    btnRemove_ = Button("&Remove", "btnRemove");
    btnClear_ = Button("&Clear", "btnClear");
    auto* btnSettings = Button("Se&ttings", "btnSettings");
    connect(btnSettings, &QPushButton::clicked, this, [this] { OpenSettings(false); });
    auto* menubtnPreference = Button("Preference", "menubtnPreference");
    connect(menubtnPreference, &QPushButton::clicked, this,
            [this] { dialogs_->ShowPreferences(); });
    auto* menubtnWebsite = Button("Website", "menubtnWebsite");
    connect(menubtnWebsite, &QPushButton::clicked, this,
            [this] { dialogs_->OpenPage(TWebPage::wpProduct); });
    connect(btnAdd_, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnRemove_, &QPushButton::clicked, this, [this] { btnRemoveClick(); });
    connect(btnClear_, &QPushButton::clicked, this, [this] { btnClearClick(); });
    for (QWidget* w : {static_cast<QWidget*>(menubtnFile), static_cast<QWidget*>(btnEdit_),
                       static_cast<QWidget*>(menubtnHelp)})
        row->addWidget(w);
    row->addSpacing(20);
    for (QWidget* w : {static_cast<QWidget*>(btnAdd_), static_cast<QWidget*>(btnRemove_),
                       static_cast<QWidget*>(btnClear_), static_cast<QWidget*>(btnSettings)})
        row->addWidget(w);
    row->addStretch(1);
    row->addWidget(menubtnPreference);
    row->addWidget(menubtnWebsite);
    row->addWidget(dialogs_->CreateShareBar(bar));
    return bar;
}

void TfrmMain::OpenSettings(bool fromOptions) {
    if (fromOptions)
        formatChooser_.SaveFormatListState();
    dialogs_->ShowSettings([this] { chooser_->BuildFormatList(); });
}

QWidget* TfrmMain::BuildBottomBar() {
    auto* bar = new QWidget(this);
    auto* grid = new QVBoxLayout(bar);
    grid->setContentsMargins(6, 0, 6, 6);

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel("Output Format:", bar));
    chooser_ = new TFormatChooserWidget(formatChooser_, this, bar);
    chooser_->setMinimumWidth(360);
    formatRow->addWidget(chooser_, 1);
    auto* btnOptions = Button("Settings", "btnOptions");
    connect(btnOptions, &QPushButton::clicked, this, [this] { OpenSettings(true); });
    formatRow->addWidget(btnOptions);
    btnStart_ = Button("&Start", "btnStart");
    btnStart_->setEnabled(false);
    btnStart_->setToolTip("Converting comes with the conversion window");
    formatRow->addWidget(btnStart_);
    grid->addLayout(formatRow);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel("Output Folder:", bar));
    edDirectory_ = NewNamed<QLineEdit>("edDirectory", bar);
    edDirectory_->setReadOnly(true);
    edDirectory_->setStyleSheet("QLineEdit { background: rgb(246,247,248); }");
    folderRow->addWidget(edDirectory_, 1);
    auto* btnBrowse = Button("Browse...", "btnBrowse");
    auto* btnOpen = Button("Open", "btnOpenFolder");
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const std::string shown =
            folders_.BrowseFolder("OutPutDir", edDirectory_->text().toStdString(), folderBrowser_);
        edDirectory_->setText(QString::fromStdString(shown));
    });
    connect(btnOpen, &QPushButton::clicked, this, [this] {
        folders_.OpenFolder("OutPutDir", edDirectory_->text().toStdString(), shell_);
    });
    folderRow->addWidget(btnBrowse);
    folderRow->addWidget(btnOpen);
    grid->addLayout(folderRow);
    return bar;
}

void TfrmMain::PopupBelow(QMenu* menu, QWidget* button, int dx, int dy) {
    if (menu->isVisible()) { // a second click only closes it
        menu->hide();
        return;
    }
    menu->popup(button->mapToGlobal(QPoint(dx, button->height() + dy)));
}

// A file is added when the converter can open it as a task: the task's probe
// gives its duration, and the task is removed again.
bool TfrmMain::OpenMedia(const std::string& path, int64_t& durationUs) {
    if (!Converter_->LoadLibraries(LibraryFolder()))
        return false;
    const int task = Converter_->AddTask(path);
    if (task < 0)
        return false;
    TAVProbe* probe = Converter_->TaskProbe(task, 0);
    if (probe) {
        TFileStreamInfo info;
        probe->GetFileStreamInfo(info);
        durationUs = info.Duration;
    }
    Converter_->RemoveTask(task);
    return probe != nullptr;
}

void TfrmMain::btnAddClick() {
    const QStringList files = QFileDialog::getOpenFileNames(this, "Add", QString(), kAddFileFilter);
    if (!files.isEmpty())
        AddPaths(files, false);
}

void TfrmMain::AddPaths(const QStringList& paths, bool expandFolders) {
    // Adding is refused while a batch runs (the progress window is modal,
    // so this only guards against programmatic calls).
    if (Converter_->Working())
        return;
    Converter_->ClearTasks();
    std::vector<std::string> list;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isDir() && expandFolders) {
            for (std::string& file : MediaFilesInFolder(path.toStdString()))
                list.push_back(std::move(file));
        } else {
            list.push_back(info.absoluteFilePath().toStdString());
        }
    }
    const int code = settings_.ReadInteger(kSettingsSection, "FormatCode", kFirstRunFormatCode);
    const std::string section = FormatSectionName(code);
    const std::string ext = global_.Formats().ReadString(section, "FileExt", "mp4");
    const std::string zoom = settings_.ReadString(section, "paraZoom", "lbox");
    const TJobList::TAddResult result = jobs_.AddFiles(list, ext, zoom, folders_, open_);
    ShowSkipped(result.Unreadable);
    lvFIles_->Refresh();
    RefreshButtons();
    if (result.Added > 0)
        lvFIles_->setFocus();
    // Play on an empty list asked for files first; play them now.
    if (preview_->PlayAfterAdd && !jobs_.Empty()) {
        preview_->PlayAfterAdd = false;
        preview_->imgbtnPlayClick();
    }
}

void TfrmMain::ShowSkipped(const std::vector<std::string>& skipped) {
    if (skipped.empty()) {
        lblStatus_->clear();
        return;
    }
    QStringList names;
    for (const std::string& path : skipped)
        names << QFileInfo(QString::fromStdString(path)).fileName();
    lblStatus_->setText(QString("Skipped, cannot be opened: %1").arg(names.join(", ")));
}

void TfrmMain::btnRemoveClick() {
    if (!jobs_.Remove())
        return;
    lvFIles_->Refresh();
    RefreshButtons();
    if (jobs_.Empty())
        preview_->imgbtnStopClick();
}

void TfrmMain::btnClearClick() {
    if (!jobs_.Clear())
        return;
    lvFIles_->Refresh();
    RefreshButtons();
    preview_->imgbtnStopClick();
}

void TfrmMain::RefreshButtons() {
    btnRemove_->setEnabled(!jobs_.Empty());
    btnClear_->setEnabled(!jobs_.Empty());
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    folders_.ResolveFolder("OutPutDir");
    folders_.ResolveFolder("SnapOutPutDir");
    edDirectory_->setText(QString::fromStdString(folders_.ReadFolder("OutPutDir")));
    global_.SetVersionLabel(TGlobalObject::GetVersionLabel()); // kept when unreadable
    lbl_appname_->setText(QString::fromStdString(global_.ProductTitle() + global_.VersionLabel()));
    chooser_->BuildFormatList();
    preview_->RestoreVolume();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (messages_->Show("Do you really want to exit?", "Warning", TMsgButtons::mbYesNo,
                        TMsgIcon::miQuestion) != TMsgResult::mrYes) {
        event->ignore();
        return;
    }
    formatChooser_.SaveFormatListState();
    preview_->Player().Stop(true);
    event->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched->objectName() == "TitleBar" && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
