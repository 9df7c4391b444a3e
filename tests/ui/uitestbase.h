// The base of the window test classes: a private home per test with the
// shipped defaults, fakes of the message box, the power switch and the
// desktop's opener, the dispatcher that runs calls in Qt's main thread, and
// the main window for the tests that drive it. The test classes call these
// from their own init and cleanup slots.
#pragma once

#include "batchrun.h"
#include "fixtures.h"
#include "frmmain.h"
#include "frmprogress.h"
#include "journey.h"
#include "mainthread.h"
#include "probe.h"
#include "qtdispatcher.h"
#include "uitestenv.h"

#include <QObject>
#include <QString>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Counts the times the computer would have been switched off.
class TFakePower : public TSystemPower {
public:
    bool PowerOff(std::string&) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

// Duration in microseconds of a file the probe can open, or -1.
inline int64_t PlayableDuration(const std::string& path) {
    TAVProbe probe;
    if (!probe.LoadFile(path))
        return -1;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    return info.Duration;
}

// A standard fixture's path.
inline QString Fixture(const char* name) {
    return QString::fromStdString(fixtures::FixturePath(name));
}

class TUiTest : public QObject {
protected:
    std::string root_;
    std::unique_ptr<TGlobalObject> global_;
    TRecordingBox messages_;
    TRecordingShell shell_;
    TFakePower power_;
    TQtMainThreadDispatcher dispatcher_;
    std::unique_ptr<TfrmMain> frm_; // made by MakeMain

    TfrmMain* Main() const { return frm_.get(); }
    // The folder conversions write into, and the files in it in name order.
    std::string Out() const { return root_ + "out"; }
    std::vector<std::string> Outputs() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(Out()))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }

    // For initTestCase and cleanupTestCase of the tests whose player or
    // converter calls into the main thread.
    void InstallDispatcher() {
        SetMainThread();
        InstallMainThreadDispatcher(&dispatcher_);
    }
    void RemoveDispatcher() { InstallMainThreadDispatcher(nullptr); }

    // A fresh home for the next test, the fakes as new.
    void MakeHome() {
        root_ = UseTestHome(global_, PLUMO_BUILD_DATA_DIR);
        messages_.shown.clear();
        messages_.answer = TMsgResult::mrYes;
        shell_.opened.clear();
        shell_.fail.clear();
        power_.calls = 0;
    }
    // The shipped format profiles and defaults, converting into Out().
    void InstallDefaults() {
        std::string error;
        QVERIFY2(InstallShippedDefaults(*global_, PLUMO_BUILD_DATA_DIR, error), error.c_str());
        QVERIFY(global_->Settings().WriteString("settings", "OutPutDir", Out()));
    }
    // The main window with the fake message box, power switch and opener,
    // shown.
    void MakeMain() {
        frm_ = std::make_unique<TfrmMain>(*global_);
        frm_->SetMessageBox(&messages_);
        frm_->SetSystemPower(&power_);
        frm_->SetShell(&shell_);
        frm_->show();
    }
    // A fresh home with the shipped defaults and an empty output folder, and
    // the main window over it.
    void MakeMainWithDefaults() {
        MakeHome();
        std::filesystem::create_directories(Out());
        InstallDefaults();
        MakeMain();
    }
    // The progress window's Pause is clicked at its first report, while the
    // worker waits for the window: the first file cannot end before it.
    void PauseAtFirstReport() {
        TfrmProgress* progress = frm_->Progress();
        frm_->Converter().SetProgressInterval(100);
        connect(progress, &TfrmProgress::ProgressShown, progress, [progress] {
            if (QWidget* pause = journey::Usable(progress, "btnPause"))
                QTest::mouseClick(pause, Qt::LeftButton);
        });
    }
    // Closes the main window and removes the home.
    void RemoveHome() {
        frm_.reset();
        global_.reset();
        std::filesystem::remove_all(root_);
    }
};
