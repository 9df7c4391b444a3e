// plumo: the desktop converter.
#include "application.h"
#include "ffloader.h"
#include "frmmain.h"
#include "globalobject.h"
#include "instancelink.h"
#include "joblistfile.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "qtpreviewsurface.h"
#include "splash.h"
#include "utils.h"

#include <QIcon>
#include <QPointer>

#include <cstdio>

int main(int argc, char** argv) {
    FFLoader(); // the media runtime first: floating-point environment, codec lock
    TPlumoApplication app(argc, argv);
    SetMainThread();
    TQtMainThreadDispatcher dispatcher;
    InstallMainThreadDispatcher(&dispatcher);
    TQtPreviewSurface::Install(); // the conversion preview window
    QApplication::setApplicationDisplayName("Plumo Video Converter");
    // The installed desktop entry and icon (app/desktop).
    QGuiApplication::setDesktopFileName("plumo");
    QApplication::setWindowIcon(QIcon::fromTheme("plumo"));

    TGlobalObject global;
    const std::string data = FindDataFolder(ProgramFolder());
    InitGlobalObject(global, data);
    std::string error;
    if (!InstallShippedDefaults(global, data, error))
        fprintf(stderr, "plumo: %s\n", error.c_str());
    QApplication::setApplicationDisplayName(QString::fromStdString(global.ProductTitle()));

    // "plumo FILE..." while a window of this configuration is open hands
    // the files to it.
    const QStringList files = FileArguments(QApplication::arguments().mid(1));
    const QString link = TInstanceLink::NameFor(QString::fromStdString(global.SettingsFile()));
    const bool handedOver = TInstanceLink::HandOver(link, files);

    int status = 0;
    if (!handedOver) {
        TfrmMain frmMain(global);
        TInstanceLink instance;
        QString linkError;
        if (!instance.Listen(link, linkError))
            fprintf(stderr, "plumo: files of a later start cannot reach this window: %s\n",
                    qPrintable(linkError));
        QObject::connect(&instance, &TInstanceLink::FilesArrived, &frmMain,
                         [&frmMain](const QStringList& handed) {
                             frmMain.setWindowState(frmMain.windowState() & ~Qt::WindowMinimized);
                             frmMain.show();
                             frmMain.raise();
                             frmMain.activateWindow();
                             if (!handed.isEmpty())
                                 frmMain.AddPaths(handed, true);
                         });
        frmMain.show();
        // The list of the last session comes back (also after a crash) and
        // is kept from now on; the command line's files join it.
        if (const std::string listFile = DefaultJobListFile(); !listFile.empty())
            frmMain.KeepListIn(listFile);
        if (!files.isEmpty())
            frmMain.AddPaths(files, true);
        // The splash stays up until the main window shows; test and script
        // runs on the offscreen platform get none.
        QPointer<TfrmCover> cover;
        if (SplashWanted()) {
            cover = new TfrmCover(&frmMain, QString::fromStdString(global.ProductTitle()));
            cover->show();
        }
        status = app.exec();
        delete cover.data();
    }
    SetPreviewSurfaceFactory(nullptr);
    InstallMainThreadDispatcher(nullptr);
    return status;
}
