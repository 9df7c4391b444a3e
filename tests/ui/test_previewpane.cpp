// The preview pane offscreen, with SDL's dummy audio driver: playing rows,
// the end of a file, the seek bar while dragging, time labels and
// snapshots.
#include "dialogs.h"
#include "drives.h"
#include "fixtures.h"
#include "globalobject.h"
#include "joblistwidget.h"
#include "mainthread.h"
#include "outputfolders.h"
#include "previewpane.h"
#include "qtdispatcher.h"
#include "snapshot.h"
#include "testutil.h"
#include "trackbar.h"
#include "uitestbase.h"
#include "videopanel.h"

#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>

// Each test gets a fresh home folder and a fresh set of these objects from init, and cleanup tears
// them down again, so no state carries from one test to the next.
class TestPreviewPane : public TUiTest {
    Q_OBJECT

private:
    // Passed by reference to TOutputFolders in init. It is declared before the unique_ptr members,
    // so it is destroyed after them.
    TDriveInfo drives_;
    std::unique_ptr<TOutputFolders> folders_;
    std::unique_ptr<TJobList> jobs_;
    std::unique_ptr<TJobListWidget> list_;
    // The pane is built over jobs_, list_ and folders_. That is why cleanup resets it before any
    // of them.
    std::unique_ptr<TPreviewPane> pane_;

    // Adds the fixtures as rows (none selected afterwards).
    void AddRows(const std::vector<std::string>& files) {
        std::vector<std::string> paths;
        for (const std::string& f : files)
            paths.push_back(fixtures::FixturePath(f));
        jobs_->AddFiles(paths, "mp4", "lbox", *folders_, [](const std::string&, int64_t& us) {
            us = 2000000;
            return true;
        });
        list_->Refresh();
        // Clears both the widget's selection and the list's selected index (-1 meaning none), so a
        // later Play has no row to start from and must pick one itself.
        list_->clearSelection();
        jobs_->Select(-1);
    }
    // Looks the button up by its object name, so a misspelt name fails inside Button rather than
    // reading a different control.
    bool Enabled(const char* button) const { return pane_->Button(button)->isEnabled(); }

private slots:
    void initTestCase() { InstallDispatcher(); }
    void cleanupTestCase() { RemoveDispatcher(); }

    // The output and snapshot folders are written into the settings before TOutputFolders is
    // built. The objects are then created in dependency order: folders, job list, list widget over
    // the list, and the pane over all three.
    void init() {
        MakeHome();
        TIniFile settings = global_->Settings();
        QVERIFY(settings.WriteString("settings", "OutPutDir", root_ + "out"));
        QVERIFY(settings.WriteString("settings", "SnapOutPutDir", root_ + "snap"));
        folders_ = std::make_unique<TOutputFolders>(*global_, messages_, drives_);
        jobs_ = std::make_unique<TJobList>();
        list_ = std::make_unique<TJobListWidget>(*jobs_);
        pane_ = std::make_unique<TPreviewPane>(global_->Settings(), *jobs_, list_.get(), *folders_,
                                               shell_);
        pane_->show();
        pane_->RestoreVolume();
    }

    // Reverse order of init: the pane goes first because it still refers to the list widget, the
    // job list and the folders.
    void cleanup() {
        pane_.reset();
        list_.reset();
        jobs_.reset();
        folders_.reset();
        RemoveHome();
    }

    // With no row selected, Play starts at row 0. Because that is the first of two rows, Previous
    // stays disabled and Next is enabled.
    void playWithNoSelectionPlaysRowZeroToItsEnd() {
        AddRows({"h264_aac.mp4", "mpeg4_mp3.avi"});
        // Before the first Play, either the pane is not in its stopped state or its Play button is
        // already usable.
        QVERIFY(!pane_->PlayerStopped || Enabled("imgbtnPlay"));
        pane_->imgbtnPlayClick();
        QCOMPARE(jobs_->Selected(), 0);
        QVERIFY(!pane_->PlayerStopped);
        QVERIFY(!Enabled("imgbtnPlay"));
        QVERIFY(Enabled("imgbtnPause") && Enabled("imgbtnStop") && Enabled("imgbtnSnap"));
        QVERIFY(!Enabled("imgbtnPre"));
        QVERIFY(Enabled("imgbtnNext"));
        // The file-open event: duration label and the bar's range.
        QTRY_COMPARE(pane_->lblPTS()->text(), QString("0:00:02"));
        // The bar's maximum is its pixel width, so one position step is one pixel of the bar.
        QCOMPARE(pane_->trcPreview()->Maximum(), pane_->trcPreview()->width());
        QTRY_VERIFY(pane_->trcPreview()->Position() > 0);
        // The end of the file: the bar back at 0, both labels reset, Play on.
        QTRY_VERIFY_WITH_TIMEOUT(pane_->PlayerStopped, 10000);
        QCOMPARE(pane_->trcPreview()->Position(), 0);
        QCOMPARE(pane_->lblTime()->text(), QString("00:00:00"));
        QCOMPARE(pane_->lblPTS()->text(), QString("00:00:00"));
        QVERIFY(Enabled("imgbtnPlay"));
        QVERIFY(!Enabled("imgbtnPause") && !Enabled("imgbtnStop"));
        QVERIFY(!pane_->trcPreview()->isEnabled());
    }

    // Next moves from row 0 to row 1. Row 1 is the last row, which disables Next and enables
    // Previous.
    void pauseResumeStopAndNext() {
        AddRows({"h264_aac.mp4", "mpeg4_mp3.avi"});
        pane_->imgbtnPlayClick();
        QTRY_COMPARE(pane_->lblPTS()->text(), QString("0:00:02"));
        pane_->imgbtnPauseClick();
        QVERIFY(pane_->PlayerPaused);
        QVERIFY(pane_->Player().Paused());
        QVERIFY(Enabled("imgbtnPlay") && !Enabled("imgbtnPause"));
        pane_->imgbtnPlayClick(); // resumes
        QVERIFY(!pane_->PlayerPaused);
        QVERIFY(!pane_->Player().Paused());
        pane_->imgbtnNextClick();
        QCOMPARE(jobs_->Selected(), 1);
        QVERIFY(Enabled("imgbtnPre"));
        QVERIFY(!Enabled("imgbtnNext"));
        pane_->imgbtnStopClick();
        QVERIFY(pane_->PlayerStopped);
        QVERIFY(!pane_->Player().Playing());
        QCOMPARE(pane_->lblTime()->text(), QString("00:00:00"));
        QVERIFY(Enabled("imgbtnPlay") && !Enabled("imgbtnStop"));
    }

    // Calls the player callbacks directly, with no file. 3725400000 us is 3725.4 s, that is 1 h 2
    // min 5.4 s, shown truncated as 1:02:05.
    void positionWhileDraggingMovesOnlyTheLabel() {
        pane_->PlayerStopped = false; // as while a file plays
        int32_t w = 0, h = 0;
        // The two out-parameters come back holding the video panel's current size.
        pane_->PlayerFileOpen(3725400000, 320, 240, w, h);
        QCOMPARE(pane_->lblPTS()->text(), QString("1:02:05"));
        QCOMPARE(w, pane_->VideoPanel()->width());
        QCOMPARE(h, pane_->VideoPanel()->height());
        // Half the duration puts the bar at half its maximum.
        pane_->PlayerPosition(3725400000 / 2);
        QCOMPARE(pane_->trcPreview()->Position(), pane_->trcPreview()->Maximum() / 2);
        pane_->Seeking = true;
        // While Seeking is set, a position report updates only the time label. A quarter is
        // 931350000 us = 15 min 31.35 s, hence 0:15:31, while the bar keeps the half position set
        // before.
        pane_->PlayerPosition(3725400000 / 4);
        QCOMPARE(pane_->lblTime()->text(), QString("0:15:31"));
        QCOMPARE(pane_->trcPreview()->Position(), pane_->trcPreview()->Maximum() / 2);
    }

    void seekBarFollowsThePointer() {
        TTrackBar* bar = pane_->trcPreview();
        bar->setEnabled(true); // as while a file plays
        bar->SetMaximum(bar->width());
        // x / (width - half the thumb, rounded) * maximum, truncated.
        const int span = bar->width() - 6; // the thumb is 11 wide
        // span / 2 is integer division before the multiply by 1.0. For a 200-pixel bar: span is
        // 194, x = 97, and 97 / 194 * 200 gives 100.
        QCOMPARE(bar->PositionAt(span / 2), static_cast<int>(span / 2 * 1.0 / span * bar->width()));
        // Past the span the result exceeds the maximum and is clamped to it. For width 200: 197 /
        // 194 * 200 = 203.09, which clamps to 200.
        QCOMPARE(bar->PositionAt(span + 3), bar->width());
        // A negative x clamps to 0.
        QCOMPARE(bar->PositionAt(-5), 0);
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(span / 2, 5));
        QVERIFY(pane_->Seeking);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(span / 2, 5));
        QTRY_VERIFY(!pane_->Seeking); // cleared 300 ms after the seek
    }

    // The volume bar feeds the player and the "volume" key. Each Mute click toggles the player and
    // writes 1 or 0 to "mute".
    void volumeAndMuteAreStored() {
        pane_->trcVolume()->SetPosition(77);
        QCOMPARE(pane_->Player().AudioVolume(), 77);
        TIniFile settings = global_->Settings();
        QCOMPARE(settings.ReadInteger("settings", "volume", -1), 77);
        pane_->imgbtnMuteClick();
        QVERIFY(pane_->Player().Mute());
        QCOMPARE(settings.ReadInteger("settings", "mute", -1), 1);
        pane_->imgbtnMuteClick();
        QVERIFY(!pane_->Player().Mute());
        QCOMPARE(settings.ReadInteger("settings", "mute", -1), 0);
        // An out-of-range stored volume is taken as 64.
        settings.WriteInteger("settings", "volume", 200);
        pane_->RestoreVolume();
        QCOMPARE(pane_->trcVolume()->Position(), 64);
    }

    // Only full size and JPEG are switched on, so exactly one file, Snapshot_full.jpg, is
    // expected, at the 720x576 size of the fixture.
    void snapshotWritesTheChosenFilesAtTheFramesSize() {
        TIniFile settings = global_->Settings();
        settings.WriteInteger("settings", "snapFullSize", 1);
        settings.WriteInteger("settings", "snapSmallSize", 0);
        settings.WriteInteger("settings", "snapBmp", 0);
        settings.WriteInteger("settings", "snapJpg", 1);
        AddRows({"pal_720x576.mkv"});
        pane_->imgbtnPlayClick();
        // Waits until playback has advanced, then pauses before taking the snapshot.
        QTRY_VERIFY(pane_->trcPreview()->Position() > 0);
        pane_->imgbtnPauseClick();
        // The spy is attached just before the click, so the count covers only this snapshot.
        QSignalSpy status(pane_.get(), &TPreviewPane::Status);
        pane_->imgbtnSnapClick();
        const std::string folder = root_ + "snap";
        // The status line says where the picture went.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(),
                 QString::fromStdString("Snapshot saved in " + folder + ": Snapshot_full.jpg"));
        std::vector<std::string> names;
        // The folder listing must contain this single name, which shows no other size or format
        // was written.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        QCOMPARE(names, std::vector<std::string>{"Snapshot_full.jpg"});
        std::ifstream in(folder + "/Snapshot_full.jpg", std::ios::binary);
        const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
        TBitmap decoded;
        QVERIFY(DecodeJpeg(data, decoded));
        QCOMPARE(decoded.Width(), 720);
        QCOMPARE(decoded.Height(), 576);
        QCOMPARE(shell_.opened.size(), size_t{1}); // the folder is shown afterwards
        pane_->imgbtnStopClick();
    }

    // Play on an empty list calls the RunAdd hook instead of playing, marks PlayAfterAdd and
    // leaves the pane stopped.
    void playOnAnEmptyListAsksForFiles() {
        bool asked = false;
        // Replaces the hook with a lambda that only records the call.
        pane_->RunAdd = [&] { asked = true; };
        pane_->imgbtnPlayClick();
        QVERIFY(asked);
        QVERIFY(pane_->PlayAfterAdd);
        QVERIFY(pane_->PlayerStopped);
    }
};

QTEST_MAIN(TestPreviewPane)
#include "test_previewpane.moc"
