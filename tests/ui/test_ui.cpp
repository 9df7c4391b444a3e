// The main window offscreen: adding, skipping, removing, closing, the
// format chooser's list, and the Qt main-thread dispatcher.
#include "application.h"
#include "ffmpegexception.h"
#include "fixtures.h"
#include "frmmain.h"
#include "instancelink.h"
#include "mainthread.h"
#include "previewpane.h"
#include "qtdispatcher.h"
#include "testutil.h"
#include "trackbar.h"
#include "uitestbase.h"
#include "videopanel.h"

#include <QtTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

void Touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
}

} // namespace

class TestUi : public TUiTest {
    Q_OBJECT

private:
    // Joins by plain string concatenation: no separator is added between root_ and relative, so
    // every relative path passed here is appended exactly as written.
    std::string Path(const std::string& relative) const { return root_ + relative; }

private slots:
    // Runs before every test slot, so each test gets a fresh home folder and a new main window.
    // The window is built only after the shipped defaults and the output folder are written, so it
    // starts from those settings. The answer No makes any question the window asks during a test
    // come back refused unless the test changes it.
    void init() {
        MakeHome();
        messages_.answer = TMsgResult::mrNo;
        std::string error;
        QVERIFY(InstallShippedDefaults(*global_, PLUMO_BUILD_DATA_DIR, error));
        // Keeps generated output names inside the test home, under root_.
        QVERIFY(global_->Settings().WriteString("settings", "OutPutDir", Path("out")));
        frm_ = std::make_unique<TfrmMain>(*global_);
        frm_->SetMessageBox(&messages_);
        // Files named "bad*" cannot be opened; others last 7.5 seconds.
        frm_->SetMediaOpener([](const std::string& path, int64_t& us) {
            // Any path containing "/bad" counts as unopenable: the opener returns false and the
            // window treats the file as unreadable.
            if (path.find("/bad") != std::string::npos)
                return false;
            // 7500000 microseconds is 7.5 s; the Length column later shows "7", so the shown
            // seconds drop the fraction rather than round it.
            us = 7500000;
            return true;
        });
        // Shown so that checks depending on visibility, such as the chooser's list and close(),
        // behave as they would on screen.
        frm_->show();
    }

    // Switches to Yes before the home folder is removed, so any question asked after the test is
    // accepted.
    void cleanup() {
        messages_.answer = TMsgResult::mrYes;
        RemoveHome();
    }

    // The same path twice in one call, then once more in a second call, still gives one row.
    // Duplicates are refused both within a call and against rows already listed. A filled list has
    // five columns, shows 7 for the 7.5 s opener length, and checks each new row.
    void sameFileTwiceGivesOneRow() {
        Touch(Path("src/a.avi"));
        const QString a = QString::fromStdString(Path("src/a.avi"));
        frm_->AddPaths({a, a}, false);
        frm_->AddPaths({a}, false);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 1);
        QCOMPARE(frm_->JobList()->columnCount(), 5);
        QCOMPARE(frm_->JobList()->headerItem()->text(2), QString("Trimmed Length"));
        QCOMPARE(frm_->JobList()->topLevelItem(0)->text(1), QString("7"));
        QCOMPARE(frm_->JobList()->topLevelItem(0)->checkState(0), Qt::Checked);
    }

    // Each output name is the source stem plus "_(new).mp4", whatever the source extension, even
    // when it is already .mp4. After adding, the first row is current.
    void threeFilesGetTheirOutputNames() {
        QStringList files;
        for (const char* name : {"one.wmv", "two.avi", "three.mp4"}) {
            Touch(Path(std::string("src/") + name));
            files << QString::fromStdString(Path(std::string("src/") + name));
        }
        frm_->AddPaths(files, false);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(frm_->JobList()->topLevelItem(i)->text(3).endsWith("_(new).mp4"));
        QCOMPARE(frm_->JobList()->topLevelItem(1)->text(3), QString("two_(new).mp4"));
        // The Source column shows the name, its tip the whole path.
        QCOMPARE(frm_->JobList()->topLevelItem(1)->text(0), QString("two.avi"));
        QCOMPARE(frm_->JobList()->topLevelItem(1)->toolTip(0), files[1]);
        QCOMPARE(frm_->JobList()->currentItem(), frm_->JobList()->topLevelItem(0));
    }

    // With nothing added the list stays in its empty form: one column and a hidden header. The
    // status line names the skipped files in the order given, separated by ", ". No message box is
    // raised for them.
    void unreadableFilesChangeNothingButAreNamed() {
        Touch(Path("src/bad1.mp4"));
        Touch(Path("src/bad2.avi"));
        frm_->AddPaths({QString::fromStdString(Path("src/bad1.mp4")),
                        QString::fromStdString(Path("src/bad2.avi"))},
                       false);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 0);
        QCOMPARE(frm_->JobList()->columnCount(), 1);
        QVERIFY(frm_->JobList()->isHeaderHidden());
        QCOMPARE(frm_->StatusLine()->text(),
                 QString("Skipped, cannot be opened: bad1.mp4, bad2.avi"));
        QVERIFY(messages_.shown.empty()); // no message box
    }

    void droppedFolderAddsTheMediaInside() {
        Touch(Path("drop/clip.mkv"));
        Touch(Path("drop/notes.txt"));
        Touch(Path("drop/song.mp3"));
        // The second argument true marks a drop; a dropped folder is searched, and two of its
        // three files become rows.
        frm_->AddPaths({QString::fromStdString(Path("drop"))}, true);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 2);
        // Chosen in the file dialog, a folder is skipped.
        frm_->AddPaths({QString::fromStdString(Path("drop"))}, false);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 2);
    }

    // Removing the current second row makes the remaining first row current; the full path in its
    // tool tip identifies it.
    void removeSelectsTheRightRowAndEmptiesTheList() {
        QStringList files;
        for (const char* name : {"a.avi", "b.avi"}) {
            Touch(Path(std::string("src/") + name));
            files << QString::fromStdString(Path(std::string("src/") + name));
        }
        frm_->AddPaths(files, false);
        frm_->JobList()->setCurrentItem(frm_->JobList()->topLevelItem(1));
        frm_->btnRemoveClick();
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 1);
        QCOMPARE(frm_->JobList()->currentItem()->toolTip(0), files[0]);
        // UpdateCommands is called before reading the menu, because the Edit actions' enabled
        // state is read from the menu as it stands.
        frm_->UpdateCommands();
        const QList<QAction*> actions = frm_->EditMenu()->actions();
        // Finds an Edit menu action by its text, including the '&' mnemonic. An action that is not
        // found reads as disabled, just like a disabled one.
        auto enabled = [&](const QString& text) {
            for (QAction* a : actions)
                if (a->text() == text)
                    return a->isEnabled();
            return false;
        };
        QVERIFY(enabled("&Remove"));
        frm_->btnRemoveClick();
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 0);
        QCOMPARE(frm_->JobList()->columnCount(), 1);
        frm_->UpdateCommands();
        QVERIFY(!enabled("&Remove"));
        QVERIFY(!enabled("C&lear"));
        // Removing from an empty list must neither fail nor change anything.
        frm_->btnRemoveClick(); // nothing selected, nothing happens
    }

    // With the answer No, close() returns false, the window stays visible and its rows stay. The
    // recorded message carries a "Warning: " prefix before the question text. Switching the answer
    // to Yes lets the same close() succeed.
    void noAtTheExitQuestionKeepsEverything() {
        Touch(Path("src/a.avi"));
        frm_->AddPaths({QString::fromStdString(Path("src/a.avi"))}, false);
        messages_.answer = TMsgResult::mrNo;
        QVERIFY(!frm_->close());
        QVERIFY(frm_->isVisible());
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 1);
        QCOMPARE(messages_.shown.back(), std::string("Warning: Do you really want to exit?"));
        messages_.answer = TMsgResult::mrYes;
        QVERIFY(frm_->close());
    }

    // The chooser starts on the default format. ToggleList opens its list, which must sit directly
    // above the edit box: the list's last pixel row is one above the edit's top, both measured in
    // window coordinates.
    void chooserOpensAboveTheBoxAndChoosesByText() {
        TFormatChooserWidget* chooser = frm_->Chooser();
        QCOMPARE(chooser->Edit()->text(), QString("Apple iPod Video MPEG-4 Movie (*.mp4)"));
        chooser->ToggleList(true);
        TFormatListView* list = chooser->List();
        QVERIFY(list->isVisible());
        QCOMPARE(list->height(), 120); // five collapsed categories
        QCOMPARE(list->geometry().bottom() + 1,
                 chooser->Edit()->mapTo(frm_.get(), QPoint(0, 0)).y());
        // Expand "General Video Formats" by its expander, then click an entry.
        const QRect header = list->visualRect(list->model()->index(2, 0));
        // The click lands at x = 10, where the expander of the third category row sits, not on the
        // row's text.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, header.center().y()));
        // The model is flat, with categories and entries in one list: five category rows plus the
        // ten entries of the expanded category make 15.
        QCOMPARE(list->model()->rowCount(), 15);
        const QModelIndex wmv = list->model()->index(8, 0);
        QCOMPARE(wmv.data().toString(), QString("WMV Video (*.wmv)"));
        // Clicking an entry closes the list, puts its text in the edit box and stores the format's
        // code in the settings.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(wmv).center());
        QVERIFY(!list->isVisible());
        QCOMPARE(chooser->Edit()->text(), QString("WMV Video (*.wmv)"));
        QCOMPARE(global_->Settings().ReadInteger("settings", "FormatCode", -1), 205);
        // A click elsewhere in the window closes the open list.
        chooser->ToggleList(false);
        QVERIFY(list->isVisible());
        QTest::mouseClick(frm_->JobList()->viewport(), Qt::LeftButton);
        QVERIFY(!list->isVisible());
    }

    // Saves a picture of the window with two rows to the path given by PLUMO_SCREENSHOT; the width
    // check guards against an unlaid-out window.
    void screenshot() {
        Touch(Path("src/holiday.avi"));
        Touch(Path("src/interview.wmv"));
        frm_->AddPaths({QString::fromStdString(Path("src/holiday.avi")),
                        QString::fromStdString(Path("src/interview.wmv"))},
                       false);
        const QPixmap shot = frm_->grab();
        QVERIFY(shot.width() >= 800);
        QVERIFY(shot.save(PLUMO_SCREENSHOT));
    }

    // No media opener is set on this window, so files are really probed. The 2 s fixture shows
    // "2". A text file named .mp4 is skipped by its content, not by its extension. The answer is
    // set to Yes before real is destroyed at the end of the scope.
    void realFilesAreProbed() {
        TfrmMain real(*global_);
        real.SetMessageBox(&messages_);
        const std::string text = Path("src/text.mp4");
        std::filesystem::create_directories(Path("src"));
        std::ofstream(text) << "not a movie";
        real.AddPaths({QString::fromStdString(fixtures::FixturePath("h264_aac.mp4")),
                       QString::fromStdString(text)},
                      false);
        QCOMPARE(real.JobList()->topLevelItemCount(), 1);
        QCOMPARE(real.JobList()->topLevelItem(0)->text(1), QString("2"));
        QCOMPARE(real.StatusLine()->text(), QString("Skipped, cannot be opened: text.mp4"));
        messages_.answer = TMsgResult::mrYes;
    }

    void playOnAnEmptyListPlaysTheAddedFile() {
        // A dispatcher is installed and the main thread marked so that calls made from the
        // player's threads through RunInMainThread run in the Qt event loop. The scope guard
        // removes the dispatcher even when a failing QCOMPARE returns early.
        TQtMainThreadDispatcher dispatcher;
        SetMainThread();
        InstallMainThreadDispatcher(&dispatcher);
        auto uninstall = qScopeGuard([] { InstallMainThreadDispatcher(nullptr); });
        TfrmMain real(*global_);
        real.SetMessageBox(&messages_);
        real.show();
        TPreviewPane* pane = real.Preview();
        // Stands in for the file dialog of Add.
        pane->RunAdd = [&real] {
            real.AddPaths({QString::fromStdString(fixtures::FixturePath("h264_aac.mp4"))}, false);
        };
        // On an empty list, Play first runs Add, then plays the added file; PlayAfterAdd is
        // cleared once the play has started.
        pane->imgbtnPlayClick();
        QCOMPARE(real.Jobs().Count(), 1);
        QVERIFY(!pane->PlayAfterAdd);
        QVERIFY(!pane->PlayerStopped);
        QVERIFY(pane->Player().Playing());
        QTRY_COMPARE(pane->lblPTS()->text(), QString("0:00:02"));
        // The picture reaches the panel: a screenshot of the window shows it
        // (the fixture's picture is a colour pattern, not black).
        QTRY_VERIFY(pane->trcPreview()->Position() > 20);
        // Pausing keeps the picture steady for the grab. Every 8th pixel in both directions is
        // sampled, and a sample counts as lit when its grey level is above 40. More than 100 lit
        // samples shows a picture rather than a black panel; on failure the message carries the
        // count.
        pane->imgbtnPauseClick();
        const QImage panel = pane->VideoPanel()->grab().toImage();
        int lit = 0;
        for (int y = 0; y < panel.height(); y += 8)
            for (int x = 0; x < panel.width(); x += 8)
                lit += qGray(panel.pixel(x, y)) > 40;
        QVERIFY2(lit > 100, qPrintable(QString::number(lit)));
        QVERIFY(real.grab().save(PLUMO_PLAYING_SCREENSHOT));
        // Clearing the list stops the preview.
        real.btnClearClick();
        QVERIFY(pane->PlayerStopped);
        QVERIFY(!pane->Player().Playing());
        messages_.answer = TMsgResult::mrYes;
    }

    // "plumo FILE..." with a window open: the files reach that window.
    void aLaterStartHandsItsFilesOver() {
        // Names are derived from the settings file path, so two configurations get separate
        // channels. HandOver returns false while no instance is listening.
        const QString name = TInstanceLink::NameFor(QString::fromStdString(Path("config/a.ini")));
        QVERIFY(name != TInstanceLink::NameFor(QString::fromStdString(Path("config/b.ini"))));
        QVERIFY(!TInstanceLink::HandOver(name, {"/x"})); // nobody listens yet
        TInstanceLink link;
        QString error;
        QVERIFY2(link.Listen(name, error), qPrintable(error));
        QSignalSpy arrived(&link, &TInstanceLink::FilesArrived);
        Touch(Path("src/a.wmv"));
        Touch(Path("src/b.mp3"));
        // "-style" is dropped, but its value "fusion" is kept as a file name, so three entries
        // remain. mid(1) passes only the two real files.
        const QStringList files =
            FileArguments({"-style", "fusion", QString::fromStdString(Path("src/a.wmv")),
                           QString::fromStdString(Path("src/b.mp3"))});
        QCOMPARE(files.size(), 3); // "fusion" is a name like any other
        QVERIFY(TInstanceLink::HandOver(name, files.mid(1)));
        // Delivery goes through the event loop, so the test waits for the signal rather than
        // checking at once.
        QTRY_COMPARE(arrived.count(), 1);
        QCOMPARE(arrived.at(0).at(0).toStringList(), files.mid(1));
        // As the program does with them: added, the unreadable ones named.
        frm_->AddPaths(arrived.at(0).at(0).toStringList(), true);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 2);
        // Relative names are taken from the current folder.
        QCOMPARE(FileArguments({"clip.avi"}), QStringList{QDir::current().filePath("clip.avi")});
        // "--" ends option handling, so a following name that starts with '-' is taken as a file
        // and resolved against the current folder.
        QCOMPARE(FileArguments({"--", "-odd.avi"}),
                 QStringList{QDir::current().filePath("-odd.avi")});
    }

    void exceptionMessagesEndWithAFullStop() {
        QCOMPARE(ExceptionMessage("Cannot open file"), std::string("Cannot open file."));
        QCOMPARE(ExceptionMessage("Done."), std::string("Done."));
        QCOMPARE(ExceptionMessage("Really?"), std::string("Really?.")); // '?' sorts above '.'
        QCOMPARE(ExceptionMessage("a-"), std::string("a-"));            // '-' sorts below '.'
        // An empty message stays empty: no full stop is added to nothing.
        QCOMPARE(ExceptionMessage(""), std::string(""));
    }

    // A worker thread sends two calls through RunInMainThread. The first must run on the test's
    // main thread. The exception thrown by the second must come back to the worker and be caught
    // there.
    void workerCallsRunInTheEventLoop() {
        TQtMainThreadDispatcher dispatcher;
        InstallMainThreadDispatcher(&dispatcher);
        std::atomic<bool> done{false};
        std::thread::id ranOn;
        std::string caught;
        std::thread worker([&] {
            RunInMainThread([&] { ranOn = std::this_thread::get_id(); });
            try {
                RunInMainThread([] { throw FFmpegException("refused"); });
            } catch (const FFmpegException& e) {
                caught = e.what();
            }
            done = true;
        });
        // QTRY_VERIFY processes events while it waits, which is what lets the queued calls run on
        // this thread. join comes only after done is set.
        QTRY_VERIFY(done.load());
        worker.join();
        InstallMainThreadDispatcher(nullptr);
        QCOMPARE(ranOn, std::this_thread::get_id());
        QCOMPARE(caught, std::string("refused"));
    }
};

// QTEST_MAIN creates the application object and runs the private slots of TestUi in declaration
// order.
QTEST_MAIN(TestUi)
#include "test_ui.moc"
