// plumo: the desktop converter.
#include "application.h"
#include "ffloader.h"
#include "frmmain.h"
#include "globalobject.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "utils.h"

#include <cstdio>

int main(int argc, char** argv) {
    FFLoader(); // the media runtime first: floating-point environment, codec lock
    TPlumoApplication app(argc, argv);
    SetMainThread();
    TQtMainThreadDispatcher dispatcher;
    InstallMainThreadDispatcher(&dispatcher);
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
        status = app.exec();
    }
    InstallMainThreadDispatcher(nullptr);
    return status;
}
