// The main window: the file list, the format chooser, the output folder and
// the preview panel, inside a skinned frame with its own title bar.
#pragma once

#include "formatchooser.h"
#include "formatchooserwidget.h"
#include "globalobject.h"
#include "joblist.h"
#include "joblistwidget.h"
#include "outputfolders.h"
#include "qtdialogs.h"

#include <QToolButton>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "batchrun.h"
#include "bitmap.h"
#include "converter.h"
#include "joblistfile.h"

class TPreviewPane;
class TfrmTrim;
class TfrmProgress;
class TDesktopNotifier;
#include "watermarkrenderer.h"
class TMainDialogs;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(TGlobalObject& global, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Tests replace the message box and the way files are opened.
    void SetMessageBox(TMessageBox* messages) { messages_ = messages; }
    void SetMediaOpener(TJobList::TOpenMedia open) { open_ = std::move(open); }

    // Add: asks for files, then adds them.
    void btnAddClick();
    // Adds paths in order; folders among `paths` give the media files inside
    // them when `expandFolders` (dropped folders), else they are skipped.
    void AddPaths(const QStringList& paths, bool expandFolders);
    void btnRemoveClick();
    void btnClearClick();

    TJobList& Jobs() { return jobs_; }
    TJobListWidget* JobList() const { return jobList_; }
    TFormatChooserWidget* Chooser() const { return chooser_; }
    QLabel* StatusLine() const { return lblStatus_; }
    QMenu* EditMenu() const { return skPopupMenuEdit_; }
    QLineEdit* edDirectory() const { return edDirectory_; }
    // Enables the list and batch commands (buttons and menu items) by the
    // list's state; everything but the progress window waits while a batch
    // runs.
    void UpdateCommands();
    // The Edit menu's editing dialogs for the selected row: crop and
    // effects, trim, watermarks.
    void EditCrop();
    void EditTrim();
    void EditWaterMarks();
    TfrmTrim* TrimDialog() const { return frmTrim_.get(); }
    // The small windows and web links (created on first use).
    TMainDialogs& Dialogs() { return *dialogs_; }
    // Opens the settings window; `fromOptions`: the Settings button beside the
    // chooser, which first stores the chooser's collapse states.
    void OpenSettings(bool fromOptions);

    // The preview pane with the player, its video panel and its controls.
    TPreviewPane* Preview() const { return preview_; }

    // Keeps the file list in `path` from now on: the rows saved there come
    // back (a file that cannot be read as a list is set aside and the user
    // told), and every change of the list is written there.
    void KeepListIn(const std::string& path);
    // Writes the list when it is kept and changed.
    void SaveList();
    // The converted row's output: played in the preview, shown in its folder.
    void PlayOutput(int row);
    void ShowOutputInFolder(int row);

    // ---- converting the batch (frmmainbatch.cpp) ----
    // Start: one task per checked row, then the progress window runs them.
    void btnStartClick();
    TCustomConverter& Converter() { return *Converter_; }
    TfrmProgress* Progress() const { return progress_; }
    // Tests replace the computer's power switch and the desktop's programs
    // that show folders and web pages (null: the desktop's own).
    void SetSystemPower(TSystemPower* power) { power_ = power; }
    void SetShell(TShellOpener* shell) { shell_.SetTarget(shell ? shell : &desktop_); }
    // The notifications and taskbar progress at the end of a batch (tests
    // give one on a private bus).
    void SetNotifier(TDesktopNotifier* notifier);
    TDesktopNotifier* Notifier() const { return notifier_; }
    // Task index -> row index of the running batch.
    std::vector<int> TaskRows;
    // The latest preview frame of the running batch.
    TBitmap PreviewFrame;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildTitleBar();
    // The size and place of the last session, or the designed size centred
    // on the screen (never larger than the screen).
    void RestorePlace();
    void StorePlace();
    QWidget* BuildToolBar();
    QWidget* BuildBottomBar();
    class QLayout* BuildCentre();
    void ConnectJobList();
    void ShowRowMenu(const QPoint& at);
    void BuildMenus();
    QPushButton* Button(const QString& caption, const char* name);
    void PopupBelow(QMenu* menu, QWidget* button, int dx, int dy);
    bool OpenMedia(const std::string& path, int64_t& durationUs);
    void ShowSkipped(const std::vector<std::string>& skipped);
    // The chosen format's file extension.
    std::string FormatExtension();
    // Every row's Destination File as a batch started now would name it.
    void RefreshDestinations();

    TGlobalObject& global_;
    TIniFile settings_;
    TQtMessageBox qtMessages_;
    TMessageBox* messages_;
    TDriveInfo drives_;
    TOutputFolders folders_;
    TFolderChooserRules chooserRules_;
    TQtFolderBrowser folderBrowser_;
    TDesktopOpener desktop_;
    TSwitchedOpener shell_{&desktop_};
    TJobList::TOpenMedia open_;
    TJobList jobs_;
    TFormatChooser formatChooser_;
    bool shown_ = false;

    QLabel* lbl_appname_ = nullptr;
    TJobListWidget* jobList_ = nullptr;
    TFormatChooserWidget* chooser_ = nullptr;
    QLabel* lblStatus_ = nullptr;
    QLineEdit* edDirectory_ = nullptr;
    TPreviewPane* preview_ = nullptr; // the video panel, the player and its controls
    QPushButton* btnAdd_ = nullptr;
    QPushButton* btnRemove_ = nullptr;
    QPushButton* btnClear_ = nullptr;
    QPushButton* btnStart_ = nullptr;
    QPushButton* btnEdit_ = nullptr;
    QMenu* skPopupMenuFile_ = nullptr;
    QMenu* skPopupMenuEdit_ = nullptr;
    QMenu* skPopupMenuHelp_ = nullptr;
    // The File menu's list commands, and the Edit menu's items that need a
    // selected row.
    QAction* fileAdd_ = nullptr;
    QAction* fileRemove_ = nullptr;
    QAction* fileClear_ = nullptr;
    QAction* fileStart_ = nullptr;
    QAction* editAdd_ = nullptr;
    QList<QAction*> editItems_;
    bool batchRunning_ = false;
    // ---- the batch (frmmainbatch.cpp) ----
    void CreateConverter();
    void ConverterProgress(const TProgressInfo& info);
    void ConverterPreviewBitmap(const TPreviewInfo& info);
    void ConverterTerminate(const TTerminateInfo& info); // main thread
    void ConverterCustomHook(THookInfo& info);           // worker thread
    // After the batch: the output folder, the shutdown and the failures.
    void EndBatch(bool cancelled, bool openFolder, bool powerOff);
    std::map<int, TTaskEnd> batchEnds_; // checked row -> how it ended
    TDesktopNotifier* notifier_ = nullptr;
    std::unique_ptr<TJobListFile> listFile_;
    bool listSaveFailed_ = false; // the user was told once
    std::unique_ptr<TCustomConverter> Converter_;
    TfrmProgress* progress_ = nullptr;
    TSystemdPower systemPower_;
    TSystemPower* power_ = &systemPower_;
    std::mutex renderersMutex_; // guards renderers_
    std::map<int, std::unique_ptr<TWatermarkRenderer>> renderers_;

    std::unique_ptr<TMainDialogs> dialogs_; // settings, preferences, information, About
    std::unique_ptr<TfrmTrim> frmTrim_;     // made on first use, then kept
};

// The file dialog's filters of the Add command, "All media files" first.
QStringList AddFileFilters();
