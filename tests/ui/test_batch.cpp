// A real batch through the main window and the progress window, offscreen:
// three checked rows out of five, pause and resume, the end of the batch,
// and cancelling.
#include "fixtures.h"
#include "frmmain.h"
#include "frmprogress.h"
#include "mainthread.h"
#include "probe.h"
#include "qtdispatcher.h"
#include "testutil.h"
#include "uitestenv.h"

#include <QtTest>

#include <filesystem>

namespace {

class TFakePower : public TSystemPower {
public:
    bool PowerOff(std::string&) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

// Duration in microseconds of a file the probe can open, or -1.
int64_t PlayableDuration(const std::string& path) {
    TAVProbe probe;
    if (!probe.LoadFile(path))
        return -1;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    return info.Duration;
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

private:
    std::string root_;
    std::unique_ptr<TGlobalObject> global_;
    std::unique_ptr<TfrmMain> frm_;
    TRecordingBox answers_;
    TFakePower power_;
    TRecordingShell shell_;
    TQtMainThreadDispatcher dispatcher_;

    std::string Out() const { return root_ + "out"; }
    std::vector<std::string> Outputs() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(Out()))
            files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        return files;
    }
    void AddFixtures(const std::vector<std::string>& names) {
        QStringList paths;
        for (const std::string& name : names)
            paths << QString::fromStdString(fixtures::FixturePath(name));
        frm_->AddPaths(paths, false);
        QCOMPARE(frm_->Jobs().Count(), static_cast<int>(names.size()));
    }

private slots:
    void initTestCase() {
        SetMainThread();
        InstallMainThreadDispatcher(&dispatcher_);
    }
    void cleanupTestCase() { InstallMainThreadDispatcher(nullptr); }

    void init() {
        root_ = UseTestHome(global_, PLUMO_BUILD_DATA_DIR);
        std::filesystem::create_directories(Out());
        std::string error;
        QVERIFY(InstallShippedDefaults(*global_, PLUMO_BUILD_DATA_DIR, error));
        QVERIFY(global_->Settings().WriteString("settings", "OutPutDir", Out()));
        shell_.opened.clear();
        power_.calls = 0;
        answers_.shown.clear();
        answers_.answer = TMsgResult::mrYes;
        frm_ = std::make_unique<TfrmMain>(*global_);
        frm_->SetMessageBox(&answers_);
        frm_->SetSystemPower(&power_);
        frm_->SetBatchShell(&shell_);
        frm_->show();
    }

    void cleanup() {
        frm_.reset();
        global_.reset();
        std::filesystem::remove_all(root_);
    }

    void noCheckedRowWarnsAndStartsNothing() {
        AddFixtures({"h264_aac.mp4"});
        frm_->Jobs().Row(0).Checked = false;
        frm_->btnStartClick();
        QCOMPARE(answers_.shown.back(),
                 std::string("Warning: Please select a file by clicking the check box!"));
        QVERIFY(!frm_->Progress()->isVisible());
        QCOMPARE(frm_->Converter().TasksCount(), 0);
    }

    void threeCheckedRowsOfFiveConvert() {
        AddFixtures(
            {"h264_aac.mp4", "mpeg4_mp3.avi", "wmv2_wmav2.wmv", "tone.mp3", "mpeg2_mp2.ts"});
        frm_->Jobs().Row(1).Checked = false;
        frm_->Jobs().Row(3).Checked = false;
        frm_->btnStartClick();
        QCOMPARE(frm_->TaskRows, (std::vector<int>{0, 2, 4}));
        TfrmProgress* progress = frm_->Progress();
        QVERIFY(progress->isVisible());
        QVERIFY(progress->ckOpen->isChecked());

        progress->btnPauseClick();
        QVERIFY(!progress->btnPause->isEnabled() && progress->btnResume->isEnabled());
        progress->btnResumeClick();
        QVERIFY(progress->btnPause->isEnabled() && !progress->btnResume->isEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), 60000);
        for (int row : {0, 2, 4})
            QCOMPARE(frm_->Jobs().Row(row).Progress, std::string("100%"));
        for (int row : {1, 3})
            QCOMPARE(frm_->Jobs().Row(row).Progress, std::string());
        const std::vector<std::string> outputs = Outputs();
        QCOMPARE(outputs.size(), size_t{3});
        for (const std::string& file : outputs) {
            const int64_t duration = PlayableDuration(file);
            QVERIFY2(duration > 1500000, file.c_str());
        }
        // The last task finished: the folder is shown; no shutdown was asked.
        QCOMPARE(shell_.opened.size(), size_t{1});
        QCOMPARE(power_.calls, 0);
        QCOMPARE(frm_->Converter().TasksCount(), 0);
        // A preview frame reached the window.
        QVERIFY(frm_->PreviewFrame.Width() > 0);
    }

    void cancellingLeavesShorterValidFiles() {
        AddFixtures({"ten_seconds.mkv"});
        TfrmProgress* progress = frm_->Progress();
        // Pause at the first report, while the worker waits for it: the
        // task cannot run to its end before the cancel.
        connect(progress, &TfrmProgress::ProgressShown, progress, [progress] {
            if (progress->btnPause->isEnabled())
                progress->btnPauseClick();
        });
        frm_->btnStartClick();
        progress->ckShutDown->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(progress->btnResume->isEnabled(), 20000);
        QTest::mouseClick(progress->btnCancel, Qt::LeftButton); // stop while paused
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), 20000);
        QCOMPARE(frm_->Jobs().Row(0).Progress == "100%", false);
        const std::vector<std::string> outputs = Outputs();
        QCOMPARE(outputs.size(), size_t{1});
        const int64_t duration = PlayableDuration(outputs[0]);
        QVERIFY2(duration > 0 && duration < 9500000, qPrintable(QString::number(duration)));
        // A stopped last task neither opens the folder nor shuts down.
        QVERIFY(shell_.opened.empty());
        QCOMPARE(power_.calls, 0);
    }
};

QTEST_MAIN(TestBatch)
#include "test_batch.moc"
