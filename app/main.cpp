// plumo: the desktop converter.
#include "application.h"
#include "ffloader.h"
#include "frmmain.h"
#include "globalobject.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "qtpreviewsurface.h"
#include "splash.h"
#include "utils.h"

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

    TGlobalObject global;
    const std::string data = FindDataFolder(ProgramFolder());
    InitGlobalObject(global, data);
    std::string error;
    if (!InstallShippedDefaults(global, data, error))
        fprintf(stderr, "plumo: %s\n", error.c_str());
    QApplication::setApplicationDisplayName(QString::fromStdString(global.ProductTitle()));

    int status = 0;
    {
        TfrmMain frmMain(global);
        frmMain.show();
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
