/*
 * Builds and runs the main window: a title strip, a tool bar, the job list with a status line
 * beside a preview pane, and a bottom bar with the format chooser and the output folder. The rows
 * live in jobs_. Each command changes jobs_, then refreshes jobList_, recomputes the destinations
 * and calls UpdateCommands, which enables buttons and menu items from ListCommands. Files come in
 * through AddPaths, which takes the output extension and zoom from the chosen format and has each
 * file probed by OpenMedia on the converter. Once KeepListIn has named a file, SaveList stores the
 * list after each change; the window's place and the format list's state are stored on close.
 */
#include "frmmain.h"

#include "desktopnotifier.h"
#include "ffloader.h"
#include "frmcrop.h"
#include "frmprogress.h"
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
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The settings key of the folder the Add dialog showed last.
constexpr std::string_view kAddFolderKey = "AddDir";
// The settings key of the window's size and place (Qt's saved geometry).
constexpr std::string_view kPlaceKey = "MainWindowPlace";
// The size the window opens at the first time, when the screen has room.
constexpr QSize kDesignedSize(988, 600);

// The folder holding private copies of the media libraries.
std::string LibraryFolder() {
    // The name is appended directly, so ProgramFolder must already end with a separator.
    return ProgramFolder() + "LibAV";
}

} // namespace

// folders_ and chooserRules_ take *messages_ and drives_, and folderBrowser_ takes chooserRules_.
// These members are initialised in the order they are declared, which must put those dependencies
// first.
TfrmMain::TfrmMain(TGlobalObject& global, QWidget* parent)
    : QWidget(parent), global_(global), settings_(global.Settings()), qtMessages_(this),
      messages_(&qtMessages_), folders_(global, *messages_, drives_),
      chooserRules_(global, *messages_, drives_), folderBrowser_(this, chooserRules_),
      formatChooser_(TChooserKind::MainWindow, settings_) {
    setObjectName("frmMain");
    // The desktop's own frame: resizable, maximisable, placed by the window
    // manager; the skinned strip inside is only a look.
    setWindowFlags(Qt::Window);
    setWindowTitle(QString::fromStdString(global_.ProductTitle()));
    setStyleSheet("QWidget#frmMain { background: rgb(236,240,246); }");
    // jobs_.AddFiles calls this once per file to test whether the file opens and to get its
    // duration.
    open_ = [this](const std::string& path, int64_t& us) { return OpenMedia(path, us); };

    // Created before the menus and bars: BuildToolBar calls CreateShareBar on it, and the menu
    // actions call into it.
    dialogs_ =
        std::make_unique<TMainDialogs>(global_, this, messages_, folders_, folderBrowser_, shell_);
    BuildMenus();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 0, 1, 1);
    layout->setSpacing(6);
    layout->addWidget(BuildTitleBar());
    // The build order matters. BuildToolBar creates btnAdd_, btnRemove_ and btnClear_; BuildCentre
    // creates jobList_ and preview_; BuildBottomBar creates chooser_ and btnStart_. UpdateCommands
    // dereferences all of them, so it runs last.
    layout->addWidget(BuildToolBar());
    layout->addLayout(BuildCentre(), 1);
    layout->addWidget(BuildBottomBar());
    CreateConverter();
    UpdateCommands();
    qApp->installEventFilter(this);
    // The saved geometry is applied after the layout is complete.
    RestorePlace();
}

// The file list with the status line under it, beside the preview pane.
QLayout* TfrmMain::BuildCentre() {
    auto* centre = new QHBoxLayout;
    jobList_ = new TJobListWidget(jobs_, this);
    jobList_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* left = new QVBoxLayout;
    left->addWidget(jobList_, 1);
    lblStatus_ = NewNamed<QLabel>("lblStatus", this);
    lblStatus_->setWordWrap(true);
    left->addWidget(lblStatus_);
    centre->addLayout(left, 3);

    // The preview is given jobList_, so the list must be created first.
    preview_ = new TPreviewPane(settings_, jobs_, jobList_, folders_, shell_, this);
    // Lets the preview start an Add. If Play is pressed on an empty list, PlayAfterAdd makes
    // AddPaths play the new files.
    preview_->RunAdd = [this] { btnAddClick(); };
    connect(preview_, &TPreviewPane::Status, lblStatus_, &QLabel::setText);
    centre->addWidget(preview_, 2); // the list and the picture share the growth
    ConnectJobList();
    return centre;
}

void TfrmMain::ConnectJobList() {
    connect(jobList_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { ShowRowMenu(at); });
    // The list is saved whenever it reports a refresh.
    connect(jobList_, &TJobListWidget::Refreshed, this, [this] { SaveList(); });
    connect(jobList_, &TJobListWidget::FilesDropped, this,
            [this](const QStringList& paths) { AddPaths(paths, true); });
    connect(jobList_, &TJobListWidget::CheckChanged, this, [this] { RefreshDestinations(); });
    // The destinations depend on the chosen format's extension, so a new format recomputes them
    // just as a changed check mark does.
    formatChooser_.OnChosen = [this] { RefreshDestinations(); };
    connect(jobList_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int column) {
                // A double click in the output column of a converted row plays the output. Any
                // other double click plays the row in the preview.
                const int row = jobList_->indexOfTopLevelItem(item);
                // The output column of a converted row plays the output.
                if (column == kDestinationColumn && row >= 0 && row < jobs_.Count() &&
                    jobs_.Row(row).Done && !jobs_.Row(row).OutputFile.empty())
                    PlayOutput(row);
                else
                    preview_->PlayRow(row);
            });
    connect(jobList_, &QTreeWidget::itemSelectionChanged, this, [this] {
        preview_->UpdatePreviousNext();
        UpdateCommands();
    });
}

// The list's context menu at `at` (viewport coordinates): the Edit menu, or
// for a converted row its output first.
void TfrmMain::ShowRowMenu(const QPoint& at) {
    // The shared Edit actions are enabled for the current state before either menu can show them.
    UpdateCommands();
    const QPoint where = jobList_->viewport()->mapToGlobal(at);
    // A click on empty space gives a negative row, which leads to the plain Edit menu.
    const int row = jobList_->indexOfTopLevelItem(jobList_->itemAt(at));
    if (row < 0 || row >= jobs_.Count() || !jobs_.Row(row).Done ||
        jobs_.Row(row).OutputFile.empty()) {
        skPopupMenuEdit_->popup(where);
        return;
    }
    // A converted row: its output first, then the Edit menu.
    auto* menu = new QMenu(this);
    menu->setObjectName("mnuConvertedRow");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Run after the menu has finished with the key or click: playing
    // and the folder's fall-back message run event loops of their own,
    // in which the menu (deleted on close) must not still be in use.
    menu->addAction(
            "&Play Output", this, [this, row] { PlayOutput(row); }, Qt::QueuedConnection)
        ->setObjectName("actPlayOutput");
    menu->addAction(
            "Show in &Folder", this, [this, row] { ShowOutputInFolder(row); }, Qt::QueuedConnection)
        ->setObjectName("actShowInFolder");
    menu->addSeparator();
    menu->addActions(skPopupMenuEdit_->actions());
    menu->popup(where);
}

void TfrmMain::RestorePlace() {
    // The place is stored in base64. If it is missing or restoreGeometry rejects it, the designed
    // size is used, centred on the primary screen.
    const QByteArray stored = QByteArray::fromBase64(
        QByteArray::fromStdString(settings_.ReadString(kSettingsSection, kPlaceKey, "")));
    // A stored place that no screen shows any more is moved onto one.
    if (!stored.isEmpty() && restoreGeometry(stored))
        return;
    SetDesignedSize(this, kDesignedSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window shrinks to the available area: 988x600 fits in 1366x728 unchanged but becomes
        // 800x560 in an 800x560 area. It is then centred on that area.
        resize(size().boundedTo(area.size()));
        move(area.center() - rect().center());
    }
}

void TfrmMain::StorePlace() {
    settings_.WriteString(kSettingsSection, kPlaceKey, saveGeometry().toBase64().toStdString());
}

TfrmMain::~TfrmMain() {
    qApp->removeEventFilter(this);
}

QPushButton* TfrmMain::Button(const QString& caption, const char* name) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    return button;
}

QWidget* TfrmMain::BuildTitleBar() {
    lbl_appname_ = NewNamed<QLabel>("lbl_appname", this);
    // The frame has the minimise, maximise and close buttons; the strip
    // shows the title and version (and moves the window when dragged:
    // eventFilter).
    return MakeTitleBar(this, lbl_appname_, {});
}

void TfrmMain::BuildMenus() {
    skPopupMenuFile_ = new QMenu(this);
    skPopupMenuEdit_ = new QMenu(this);
    skPopupMenuHelp_ = new QMenu(this);

    // Creates a menu item and connects its trigger to `slot`, with this window as context, so the
    // connection ends when the window is destroyed.
    auto add = [this](QMenu* menu, const QString& caption, auto slot) {
        QAction* action = menu->addAction(caption);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    fileAdd_ = add(skPopupMenuFile_, "&Add", [this] { btnAddClick(); });
    fileRemove_ = add(skPopupMenuFile_, "&Remove", [this] { btnRemoveClick(); });
    fileClear_ = add(skPopupMenuFile_, "&Clear", [this] { btnClearClick(); });
    fileStart_ = add(skPopupMenuFile_, "&Start", [this] { btnStartClick(); });
    skPopupMenuFile_->addSeparator();
    add(skPopupMenuFile_, "Se&ttings", [this] { OpenSettings(false); });
    QAction* exit = add(skPopupMenuFile_, "&Exit", [this] { close(); });

    QAction* crop = add(skPopupMenuEdit_, "&Crop", [this] { EditCrop(); });
    QAction* trim = add(skPopupMenuEdit_, "&Trim", [this] { EditTrim(); });
    QAction* mark =
        add(skPopupMenuEdit_, "&Video Effect && Water Mark", [this] { EditWaterMarks(); });
    skPopupMenuEdit_->addSeparator();
    editAdd_ = add(skPopupMenuEdit_, "&Add", [this] { btnAddClick(); });
    QAction* remove = add(skPopupMenuEdit_, "&Remove", [this] { btnRemoveClick(); });
    // "C&lear": "&C" is Crop's key in this menu.
    QAction* clear = add(skPopupMenuEdit_, "C&lear", [this] { btnClearClick(); });
    QAction* start = add(skPopupMenuEdit_, "&Start", [this] { btnStartClick(); });
    skPopupMenuEdit_->addSeparator();
    QAction* info = add(skPopupMenuEdit_, "Video &Information", [this] {
        const TlvFilesRecord* job = jobs_.SelectedJob();
        dialogs_->ShowFileInfo(job ? job->SourceFile : std::string());
    });
    // These Edit items are enabled and disabled together, all from commands.EditItems.
    editItems_ = {crop, trim, mark, remove, clear, start, info};

    QAction* help =
        add(skPopupMenuHelp_, "&Help", [this] { dialogs_->OpenPage(TWebPage::wpHelp); });
    skPopupMenuHelp_->addSeparator();
    add(skPopupMenuHelp_, "&Support and Contact",
        [this] { dialogs_->OpenPage(TWebPage::wpSupport); });
    add(skPopupMenuHelp_, "&About", [this] { dialogs_->ShowAbout(); });

    // The keys of the desktop's usual commands; the window holds the actions
    // too, so that the keys work while the menus are closed.
    fileAdd_->setShortcut(QKeySequence::Open);
    fileRemove_->setShortcut(QKeySequence::Delete);
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    help->setShortcut(QKeySequence::HelpContents);
    // Without this, the shortcuts would work only while their menu is open.
    addActions({fileAdd_, fileRemove_, exit, help});
}

// The tool bar buttons, the File items and the Edit items follow the same ListCommands result, so
// they never disagree.
void TfrmMain::UpdateCommands() {
    const TListCommands commands = ListCommands(jobs_, batchRunning_);
    btnAdd_->setEnabled(commands.Add);
    fileAdd_->setEnabled(commands.Add);
    editAdd_->setEnabled(commands.Add);
    btnRemove_->setEnabled(commands.Remove);
    fileRemove_->setEnabled(commands.Remove);
    btnClear_->setEnabled(commands.Clear);
    fileClear_->setEnabled(commands.Clear);
    btnStart_->setEnabled(commands.Start);
    fileStart_->setEnabled(commands.Start);
    for (QAction* action : editItems_)
        action->setEnabled(commands.EditItems);
}

// The editing dialogs play the file themselves: the preview stops first,
// so that one player runs at a time.
void TfrmMain::EditCrop() {
    // Crop builds a new dialog each time. The inner scope destroys it before SaveList and
    // RestoreVolume run.
    TlvFilesRecord* job = jobs_.SelectedJob();
    if (!job)
        return;
    preview_->imgbtnStopClick();
    {
        TfrmCrop dialog(global_, this);
        dialog.Execute(*job);
    }
    SaveList();
    // The dialog may have changed the volume and mute settings.
    preview_->RestoreVolume();
}

void TfrmMain::EditTrim() {
    if (!jobs_.SelectedJob())
        return;
    preview_->imgbtnStopClick();
    // The trim dialog is created on first use and kept for later calls, unlike the crop and
    // watermark dialogs.
    if (!frmTrim_)
        frmTrim_ = std::make_unique<TfrmTrim>(global_, this);
    // The list is refreshed only when Execute reports a change.
    if (frmTrim_->Execute(jobs_.Row(jobs_.Selected())))
        jobList_->Refresh();
}

void TfrmMain::EditWaterMarks() {
    TlvFilesRecord* job = jobs_.SelectedJob();
    if (!job)
        return;
    preview_->imgbtnStopClick();
    TfrmWaterMark dialog(global_, *messages_, shell_, this);
    dialog.Execute(*job);
    SaveList();
}

// Replaces any earlier list file, restores its rows into jobs_, shows the restore notice as a
// warning, and then saves once, so the file matches the list as it now stands.
void TfrmMain::KeepListIn(const std::string& path) {
    listFile_ = std::make_unique<TJobListFile>(path);
    const TJobListFile::TRestored restored = listFile_->Restore(jobs_);
    if (restored.Rows > 0) {
        RefreshDestinations();
        UpdateCommands();
    }
    if (!restored.Notice.empty())
        messages_->Show(restored.Notice, "Warning", TMsgButtons::mbOk, TMsgIcon::miWarning);
    SaveList();
}

void TfrmMain::SaveList() {
    // Saving does nothing until KeepListIn has named a file.
    if (!listFile_)
        return;
    std::string error;
    if (listFile_->Save(jobs_, batchRunning_, error)) {
        listSaveFailed_ = false;
        return;
    }
    // Said once until a write succeeds again, not at every change.
    if (!listSaveFailed_)
        lblStatus_->setText(
            QString("The file list cannot be kept: %1").arg(QString::fromStdString(error)));
    listSaveFailed_ = true;
}

void TfrmMain::PlayOutput(int row) {
    if (row < 0 || row >= jobs_.Count() || jobs_.Row(row).OutputFile.empty())
        return;
    const std::string& file = jobs_.Row(row).OutputFile;
    // The output may have been moved or deleted since the batch ran, so the status line says so
    // instead of trying to play it.
    if (!IsRegularFile(file)) {
        lblStatus_->setText(
            QString("The output %1 is no longer there").arg(QString::fromStdString(file)));
        return;
    }
    preview_->PlayPath(file);
}

void TfrmMain::ShowOutputInFolder(int row) {
    if (row < 0 || row >= jobs_.Count() || jobs_.Row(row).OutputFile.empty())
        return;
    const QString file = QString::fromStdString(jobs_.Row(row).OutputFile);
    const std::string folder = QFileInfo(file).absolutePath().toStdString();
    // `fallback` runs only when no file manager answers on the bus. It then opens the containing
    // folder through the shell, and shows an error box if that fails too.
    notifier_->ShowInFolder(file, [this, folder] {
        std::string error;
        if (!shell_.Open(folder, error))
            messages_->Show(error, "Error", TMsgButtons::mbOk, TMsgIcon::miError);
    });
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
    // The menu is updated before it pops up, and it opens at an offset of 4 and -5 pixels from the
    // button's lower-left corner.
    connect(btnEdit_, &QPushButton::clicked, this, [this] {
        UpdateCommands();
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
    // Only the Settings button beside the format chooser stores the format list's state first.
    // After the settings dialog, the callback rebuilds the list and the destinations.
    if (fromOptions)
        formatChooser_.SaveFormatListState();
    dialogs_->ShowSettings([this] {
        chooser_->BuildFormatList();
        RefreshDestinations();
    });
}

QWidget* TfrmMain::BuildBottomBar() {
    auto* bar = new QWidget(this);
    auto* grid = new QVBoxLayout(bar);
    grid->setContentsMargins(6, 0, 6, 6);

    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel("Output Format:", bar));
    // This window is the popup parent, so the drop-down list opens over the whole window, not
    // inside the bottom bar.
    chooser_ = new TFormatChooserWidget(formatChooser_, this, bar);
    chooser_->setMinimumWidth(360);
    formatRow->addWidget(chooser_, 1);
    auto* btnOptions = Button("Settings", "btnOptions");
    connect(btnOptions, &QPushButton::clicked, this, [this] { OpenSettings(true); });
    formatRow->addWidget(btnOptions);
    btnStart_ = Button("&Start", "btnStart");
    connect(btnStart_, &QPushButton::clicked, this, [this] { btnStartClick(); });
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
        RefreshDestinations();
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
    // Example: a button 24 pixels high with dx=4 and dy=-5 opens the menu at (4,19) of the button,
    // mapped to the screen.
    menu->popup(button->mapToGlobal(QPoint(dx, button->height() + dy)));
}

// A file is added when the converter can open it as a task: the task's probe
// gives its duration, and the task is removed again.
bool TfrmMain::OpenMedia(const std::string& path, int64_t& durationUs) {
    // The libraries are requested on every probe. If they cannot be loaded, the file counts as
    // unopenable.
    if (!Converter_->LoadLibraries(LibraryFolder()))
        return false;
    const int task = Converter_->AddTask(path);
    if (task < 0)
        return false;
    // The task's probe at index 0 supplies the stream information. When no probe is returned,
    // durationUs is left untouched.
    TAVProbe* probe = Converter_->TaskProbe(task, 0);
    if (probe) {
        TFileStreamInfo info;
        probe->GetFileStreamInfo(info);
        durationUs = info.Duration;
    }
    Converter_->RemoveTask(task);
    // The temporary task is removed in both cases, and the result only reports whether a probe
    // existed.
    return probe != nullptr;
}

// The first filter joins every media suffix: suffixes mp4 and avi, for example, give "All media
// files (*.mp4 *.avi)".
QStringList AddFileFilters() {
    QStringList patterns;
    for (const std::string_view suffix : kMediaFileSuffixes)
        patterns << QString("*.%1").arg(
            QString::fromUtf8(suffix.data(), static_cast<int>(suffix.size())));
    return {QString("All media files (%1)").arg(patterns.join(' ')),
            "Windows Media files (*.wmv *.asf)",
            "Windows Media Audio files (*.wma)",
            "MPEG4 files (*.mp4)",
            "Itunes Video files (*.m4v)",
            "MPEG-4 Audio files (*.m4a)",
            "All files (*)"};
}

void TfrmMain::btnAddClick() {
    QFileDialog dialog(this, "Add");
    dialog.setObjectName("dlgAdd");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(AddFileFilters());
    const QString folder =
        QString::fromStdString(settings_.ReadString(kSettingsSection, kAddFolderKey, ""));
    // A remembered folder is used only if it still exists as a directory.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty())
        return;
    // The next Add opens where these files are, also after a restart.
    settings_.WriteString(kSettingsSection, kAddFolderKey,
                          QFileInfo(files.front()).absolutePath().toStdString());
    AddPaths(files, false);
}

// Drops pass expandFolders=true, which replaces a folder by the media files found in it. The Add
// dialog passes false, so any path it returns is added as it is.
void TfrmMain::AddPaths(const QStringList& paths, bool expandFolders) {
    // Adding is refused while a batch runs (the progress window is modal,
    // so this only guards against programmatic calls).
    if (Converter_->Working())
        return;
    // Stale tasks are cleared before the new files are probed, since OpenMedia adds and removes a
    // task for each file.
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
    // The zoom is read from the chosen format's section, with "lbox" as the default, and applies
    // to each file in this add.
    const int code = settings_.ReadInteger(kSettingsSection, "FormatCode", kFirstRunFormatCode);
    const std::string zoom = settings_.ReadString(FormatSectionName(code), "paraZoom", "lbox");
    const TJobList::TAddResult result =
        jobs_.AddFiles(list, FormatExtension(), zoom, folders_, open_);
    // This also clears the status line when no file was skipped.
    ShowSkipped(result.Unreadable);
    jobList_->Refresh();
    UpdateCommands();
    if (result.Added > 0)
        jobList_->setFocus();
    // Play on an empty list asked for files first; play them now.
    if (preview_->PlayAfterAdd && !jobs_.Empty()) {
        preview_->PlayAfterAdd = false;
        preview_->imgbtnPlayClick();
    }
}

// The output extension comes from the chosen format's section in the format definitions, with
// "mp4" as the default.
std::string TfrmMain::FormatExtension() {
    const int code = settings_.ReadInteger(kSettingsSection, "FormatCode", kFirstRunFormatCode);
    return global_.Formats().ReadString(FormatSectionName(code), "FileExt", "mp4");
}

void TfrmMain::RefreshDestinations() {
    // With no rows there are no destinations to recompute, and the list is not redrawn.
    if (jobs_.Empty())
        return;
    jobs_.UpdateDestinations(folders_, FormatExtension());
    jobList_->Refresh();
}

void TfrmMain::ShowSkipped(const std::vector<std::string>& skipped) {
    if (skipped.empty()) {
        lblStatus_->clear();
        return;
    }
    QStringList names;
    for (const std::string& path : skipped)
        names << QFileInfo(QString::fromStdString(path)).fileName();
    // Only the file names are shown, joined with commas: "Skipped, cannot be opened: a.avi,
    // b.mkv".
    lblStatus_->setText(QString("Skipped, cannot be opened: %1").arg(names.join(", ")));
}

void TfrmMain::btnRemoveClick() {
    // The preview does not go on playing a file that left the list.
    const bool playing = jobs_.Selected() >= 0 && !preview_->PlayingFile().empty() &&
                         jobs_.Row(jobs_.Selected()).Caption == preview_->PlayingFile();
    if (!jobs_.Remove())
        return;
    if (playing)
        preview_->imgbtnStopClick();
    RefreshDestinations();
    jobList_->Refresh();
    UpdateCommands();
    // An emptied list also stops the preview, unless it was stopped just above.
    if (jobs_.Empty() && !playing)
        preview_->imgbtnStopClick();
}

void TfrmMain::btnClearClick() {
    if (!jobs_.Clear())
        return;
    jobList_->Refresh();
    UpdateCommands();
    preview_->imgbtnStopClick();
}

// The first-show work runs once. The folders are resolved, the title gets its version, and the
// format list is built only now that the window is about to be seen.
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
    // Both the format list's state and the window's place are stored only after the user confirms
    // the exit.
    formatChooser_.SaveFormatListState();
    StorePlace();
    // A running batch stops here: its outputs stay playable, and none of its
    // events reaches the window any more.
    Converter_->SetOnCustomHook(nullptr);
    // With the handlers cleared, nothing the converter reports after StopTasks can call into this
    // window while it closes.
    Converter_->SetOnProgress(nullptr);
    Converter_->SetOnTerminate(nullptr);
    Converter_->StopTasks(true);
    progress_->hide();
    preview_->Player().Stop(true);
    event->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Every window that belongs to another one opens centred over it and
    // on its screen. Qt's own placement guesses the frame of a window
    // manager, and without one the window lands off centre.
    if (event->type() == QEvent::Show && !event->spontaneous() && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        // Only top-level dialogs and windows that have a parent are centred, over their parent's
        // window. Non-spontaneous Show events come from the program's own show(), not from the
        // window system.
        if (window->isWindow() && window->parentWidget() &&
            (window->windowType() == Qt::Dialog || window->windowType() == Qt::Window))
            CentreOver(window, window->parentWidget()->window());
    }
    // A dialog of this window that had the focus closes: the focus comes
    // back here, also without a window manager to hand it over.
    if (event->type() == QEvent::Hide && watched->isWidgetType()) {
        auto* window = static_cast<QWidget*>(watched);
        // This applies only to windows whose parent belongs to this window, and only while the
        // application is still active.
        if (window->isWindow() && window != this && window->parentWidget() &&
            window->parentWidget()->window() == this &&
            QGuiApplication::applicationState() == Qt::ApplicationActive)
            QTimer::singleShot(0, this, [this] {
                if (isVisible() && !QApplication::activeWindow())
                    activateWindow();
            });
    }
    // A left press on the title strip starts a system move of the window, and is consumed.
    if (watched->objectName() == "TitleBar" && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
