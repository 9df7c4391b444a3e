// The application as a user meets it, offscreen: every step clicks or types
// into a visible, enabled control found by its object name (journey.h), and
// the result is read from what the windows show and from the files
// written. The message box, the power switch and the desktop's opener are
// fakes; the conversions and the player are real.
#include "fixtures.h"
#include "frmcrop.h"
#include "frmmain.h"
#include "frmprogress.h"
#include "frmsettings.h"
#include "frmtrim.h"
#include "frmwatermark.h"
#include "journey.h"
#include "mainthread.h"
#include "previewpane.h"
#include "probe.h"
#include "qtdispatcher.h"
#include "testutil.h"
#include "trackbar.h"
#include "uitestbase.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QProgressBar>
#include <QtTest>

#include <filesystem>

using journey::Click;
using journey::TModal;

class TestJourneys : public TUiTest {
    Q_OBJECT

private:
    QTreeWidget* List() const { return journey::Find<QTreeWidget>(Main(), "lvFIles"); }
    QString Cell(int row, int column) const { return List()->topLevelItem(row)->text(column); }
    bool Usable(const char* name) const { return journey::Usable(Main(), name) != nullptr; }

    // Add, the file dialog, the path typed into its name box and Return.
    bool AddByDialog(const QStringList& paths) {
        TModal<QFileDialog> dialog([&paths](QFileDialog& files) {
            QStringList quoted;
            for (const QString& path : paths)
                quoted << '"' + path + '"';
            JOURNEY(journey::Type(&files, "fileNameEdit",
                                  paths.size() == 1 ? paths[0] : quoted.join(' ')));
            JOURNEY(journey::Key(&files, Qt::Key_Return));
        });
        if (!Click(Main(), "btnAdd"))
            return false;
        return dialog.Driven() || journey::Fail("the Add dialog did not show");
    }

    // Opens a menu by its button and chooses an item.
    bool Menu(const char* button, const QString& item) {
        if (!Click(Main(), button))
            return false;
        return journey::ChooseMenuItem(journey::OpenMenu(), item);
    }

    // Start, then the end of the batch (the progress window closes).
    bool Convert() {
        if (!Click(Main(), "btnStart"))
            return false;
        if (!QTest::qWaitFor([this] { return !frm_->Progress()->isVisible(); }, 120000))
            return journey::Fail("the batch did not end");
        return true;
    }

private slots:
    void initTestCase() { InstallDispatcher(); }
    void cleanupTestCase() { RemoveDispatcher(); }

    void init() {
        MakeMainWithDefaults();
        frm_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frm_.get()));
    }

    void cleanup() { RemoveHome(); }

    // Add by the file dialog, Start, and the output decodes.
    void addByTheDialogAndConvert() {
        QVERIFY(!Usable("btnStart")); // nothing to convert yet
        JOURNEY(AddByDialog({Fixture("h264_aac.mp4")}));
        QCOMPARE(List()->topLevelItemCount(), 1);
        QCOMPARE(Cell(0, 0), QString("h264_aac.mp4"));
        QCOMPARE(Cell(0, 3), QString("h264_aac_(new).mp4"));
        JOURNEY(Convert());
        QCOMPARE(Cell(0, 4), QString("100%"));
        QCOMPARE(Outputs(), std::vector<std::string>{Out() + "/h264_aac_(new).mp4"});
        QVERIFY(PlayableDuration(Outputs()[0]) > 1500000);
        QCOMPARE(shell_.opened, std::vector<std::string>{Out()});
        // The next Add opens in the folder of the last one.
        QCOMPARE(QString::fromStdString(global_->Settings().ReadString("settings", "AddDir", "")),
                 QFileInfo(Fixture("h264_aac.mp4")).absolutePath());
    }

    // Alt+A, the path typed and Return, Alt+S: no mouse at all.
    void onlyTheKeyboard() {
        TModal<QFileDialog> dialog([](QFileDialog&) {
            QTest::keyClicks(QApplication::focusWidget(), Fixture("wmv2_wmav2.wmv"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        JOURNEY(journey::Key(Main(), Qt::Key_A, Qt::AltModifier));
        QVERIFY(dialog.Driven());
        QCOMPARE(List()->topLevelItemCount(), 1);
        JOURNEY(journey::Key(Main(), Qt::Key_S, Qt::AltModifier));
        QVERIFY(frm_->Progress()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 120000);
        QCOMPARE(Outputs().size(), size_t{1});
        QVERIFY(PlayableDuration(Outputs()[0]) > 1500000);
    }

    // Files dropped on the list, then a dropped folder.
    void dropAndConvert() {
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("tone.mp3"), Fixture("mpeg4_mp3.avi")}));
        QCOMPARE(List()->topLevelItemCount(), 2);
        QVERIFY(Usable("btnStart"));
        JOURNEY(Convert());
        QCOMPARE(Outputs().size(), size_t{2});
        for (const std::string& file : Outputs())
            QVERIFY2(PlayableDuration(file) > 1500000, file.c_str());
    }

    // Trim, crop and watermark through their dialogs, then Start.
    void editInTheDialogsThenConvert() {
        JOURNEY(AddByDialog({Fixture("ten_seconds.mkv")}));
        TlvFilesRecord& job = *frm_->Jobs().Row(0).Record;

        TModal<TfrmTrim> trim([](TfrmTrim& dialog) {
            QTRY_COMPARE(dialog.FileDurationSec, int64_t{10});
            // The marks at 2 s and 7 s of the 838-pixel range bar.
            JOURNEY(Click(&dialog, "trcPosition", QPoint(TfrmTrim::kHalfMark + 168, 10)));
            JOURNEY(Click(&dialog, "trcPosition", QPoint(TfrmTrim::kHalfMark + 575, 10)));
            QCOMPARE(journey::Find<QLineEdit>(&dialog, "edtStart")->text(), QString("0:00:02"));
            QVERIFY(
                journey::Find<QLineEdit>(&dialog, "edtStart")->isReadOnly()); // the marks set it
            QCOMPARE(journey::Find<QLineEdit>(&dialog, "edtTrimLength")->text(),
                     QString("0:00:07"));
            JOURNEY(Click(&dialog, "btnOk"));
        });
        JOURNEY(Menu("btnEdit", "&Trim"));
        QVERIFY(trim.Driven());
        QCOMPARE(Cell(0, 2), QString("5"));

        TModal<TfrmCrop> crop([](TfrmCrop& dialog) {
            QTRY_VERIFY(dialog.HasFrame());
            // Drag the crop rectangle's top-left handle 40 right, 30 down.
            QWidget* tracker = journey::Usable(&dialog, "RectTracker");
            QVERIFY2(tracker, qPrintable(journey::Failure()));
            QTest::mousePress(tracker, Qt::LeftButton, {}, QPoint(2, 2));
            QTest::mouseMove(tracker, QPoint(42, 32));
            QTest::mouseRelease(tracker, Qt::LeftButton, {}, QPoint(42, 32));
            JOURNEY(journey::Type(&dialog, "spedtBrightness", "330"));
            JOURNEY(Click(&dialog, "btnOk"));
        });
        JOURNEY(Menu("btnEdit", "&Crop"));
        QVERIFY(crop.Driven());
        QVERIFY(job.CropLeft > 0 && job.CropTop > 0);
        QCOMPARE(job.Brightness, 330);

        TModal<TfrmWaterMark> marks([](TfrmWaterMark& dialog) {
            QTRY_VERIFY(dialog.FramesShown() > 0);
            JOURNEY(Click(&dialog, "btnAddText"));
            // Typed numbers move the layer and set its opacity (to 255 at most).
            JOURNEY(journey::Type(&dialog, "edtTextHoriz", "40"));
            JOURNEY(journey::Key(&dialog, Qt::Key_Tab));
            JOURNEY(journey::Type(&dialog, "edtTextTran", "999"));
            JOURNEY(journey::Key(&dialog, Qt::Key_Tab));
            QCOMPARE(journey::Find<QLineEdit>(&dialog, "edtTextTran")->text(), QString("255"));
            JOURNEY(Click(&dialog, "btnOk"));
        });
        JOURNEY(Menu("btnEdit", "&Video Effect && Water Mark"));
        QVERIFY(marks.Driven());
        QCOMPARE(job.WaterMarks.size(), size_t{1});
        QCOMPARE(job.WaterMarks[0].TextLeft, 40);
        QCOMPARE(job.WaterMarks[0].TextOpacity, 255);

        JOURNEY(Convert());
        QCOMPARE(Cell(0, 4), QString("100%"));
        QCOMPARE(Outputs().size(), size_t{1});
        const int64_t length = PlayableDuration(Outputs()[0]);
        QVERIFY2(std::abs(length - 5000000) < 200000, qPrintable(QString::number(length)));
    }

    // Settings: a refused key says so without a box; Cancel keeps nothing,
    // whatever the boxes hold.
    void settingsCancelKeepsNothing() {
        // (The Settings button itself stores the chooser's folded categories.)
        auto stored = [this] {
            return std::make_pair(global_->Settings().ReadSection("settings"),
                                  global_->Settings().ReadSection("formatInfo1"));
        };
        const auto before = stored();
        TModal<TfrmSettings> cancelled([](TfrmSettings& dialog) {
            JOURNEY(journey::Type(&dialog, "cmbVideoBitRate", "12ab"));
            QCOMPARE(journey::Find<QComboBox>(&dialog, "cmbVideoBitRate")->currentText(),
                     QString("12"));
            QCOMPARE(journey::Find<QLabel>(&dialog, "lblHint")->text(),
                     QString("Please enter numerical."));
            JOURNEY(journey::Type(&dialog, "cmbVideoSize", "7"));
            JOURNEY(Click(&dialog, "btnCancel"));
            QVERIFY(!dialog.isVisible());
        });
        JOURNEY(Click(Main(), "btnOptions"));
        QVERIFY(cancelled.Driven());
        // No box per refused key, none for the half-typed size on Cancel,
        // and nothing stored.
        QVERIFY2(messages_.shown.empty(),
                 messages_.shown.empty() ? "" : messages_.shown[0].c_str());
        QVERIFY(stored() == before);
    }

    // A frame size typed in Settings reaches the output.
    void settingsReachTheOutput() {
        TModal<TfrmSettings> settings([](TfrmSettings& dialog) {
            JOURNEY(journey::Type(&dialog, "cmbVideoSize", "160x120"));
            JOURNEY(Click(&dialog, "btnOk"));
        });
        JOURNEY(Click(Main(), "btnOptions"));
        QVERIFY(settings.Driven());
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("h264_aac.mp4")}));
        JOURNEY(Convert());
        QCOMPARE(Outputs().size(), size_t{1});
        QCOMPARE(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                            "stream=width,height -of csv=p=0 " +
                            ShellQuote(Outputs()[0])),
                 std::string("160,120\n"));
    }

    // Pause, then Cancel: the rows say so, the file written stays playable,
    // and neither the folder nor the shutdown comes.
    void cancelMidBatch() {
        JOURNEY(journey::Drop(Main(), "lvFIles",
                              {Fixture("ten_seconds.mkv"), Fixture("h264_aac.mp4")}));
        TfrmProgress* progress = frm_->Progress();
        PauseAtFirstReport();
        JOURNEY(Click(Main(), "btnStart"));
        QVERIFY(progress->isVisible());
        JOURNEY(Click(progress, "ckShutDown"));
        QTRY_VERIFY_WITH_TIMEOUT(journey::Usable(progress, "btnResume"), 20000);
        QVERIFY(!journey::Usable(progress, "btnPause"));
        JOURNEY(Click(progress, "btnCancel"));
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), 20000);
        // The ends of the tasks come after the window closed.
        QTRY_VERIFY(Usable("btnStart") && Usable("btnAdd"));
        QCOMPARE(Cell(0, 4), QString("Cancelled"));
        QCOMPARE(Cell(1, 4), QString("Cancelled"));
        const std::vector<std::string> outputs = Outputs();
        QCOMPARE(outputs.size(), size_t{1});
        const int64_t duration = PlayableDuration(outputs[0]);
        QVERIFY2(duration > 0 && duration < 9500000, qPrintable(QString::number(duration)));
        QVERIFY(shell_.opened.empty());
        QCOMPARE(power_.calls, 0);
        QVERIFY(messages_.shown.empty());
    }

    // DV - PAL chosen in the format chooser: the sound-only file fails with
    // its reason (a DV file needs pictures), the MP4 converts, a vanished file cannot be opened,
    // and the end of the batch still shows the folder and switches off.
    void aFailingRow() {
        const std::string gone = root_ + "gone.mp4";
        std::filesystem::copy_file(fixtures::FixturePath("h264_aac.mp4"), gone);
        JOURNEY(journey::Drop(
            Main(), "lvFIles",
            {Fixture("tone.mp3"), Fixture("h264_aac.mp4"), QString::fromStdString(gone)}));
        std::filesystem::remove(gone);
        JOURNEY(Click(Main(), "edt1"));
        auto* chooser = journey::Usable<QListView>(Main(), "lst1");
        QVERIFY2(chooser, qPrintable(journey::Failure()));
        auto rowOf = [chooser](const QString& text) {
            for (int row = 0; row < chooser->model()->rowCount(); ++row)
                if (chooser->model()->index(row, 0).data().toString() == text)
                    return chooser->visualRect(chooser->model()->index(row, 0));
            return QRect();
        };
        const QRect header = rowOf("General Video Formats");
        QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {}, QPoint(10, header.center().y()));
        QTest::mouseClick(chooser->viewport(), Qt::LeftButton, {},
                          rowOf("DV - PAL -Digital Video Format (*.dv)").center());
        QVERIFY(!chooser->isVisible());
        QCOMPARE(Cell(1, 3), QString("h264_aac_(new).dv")); // the chosen format's name

        JOURNEY(Click(Main(), "btnStart"));
        JOURNEY(Click(frm_->Progress(), "ckShutDown"));
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 120000);
        QCOMPARE(Cell(0, 4), QString("Failed"));
        QVERIFY(!List()->topLevelItem(0)->toolTip(4).isEmpty());
        QCOMPARE(Cell(1, 4), QString("100%"));
        QCOMPARE(Cell(2, 4), QString("Cannot open"));
        QCOMPARE(shell_.opened, std::vector<std::string>{Out()});
        QCOMPARE(power_.calls, 1);
        QCOMPARE(messages_.shown.size(), size_t{1});
        const QString message = QString::fromStdString(messages_.shown[0]);
        QVERIFY2(message.startsWith("Warning: 2 files were not converted:"), qPrintable(message));
        QVERIFY2(message.contains("\ntone.mp3: " + List()->topLevelItem(0)->toolTip(4)),
                 qPrintable(message));
        QVERIFY2(message.contains("\ngone.mp4: Cannot open"), qPrintable(message));
    }

    // Play, pause, the seek bar, stop, next, a double click, and removing
    // the row that plays; a file that cannot be played says so.
    void previewButtonsAndSeekBar() {
        // sparse_keys.mkv: ten seconds with a key frame every 8 s.
        JOURNEY(journey::Drop(
            Main(), "lvFIles",
            {Fixture("sparse_keys.mkv"), Fixture("tone.mp3"), Fixture("subtitle_only.mkv")}));
        TPreviewPane* pane = frm_->Preview();
        JOURNEY(Click(Main(), "imgbtnPlay"));
        QTRY_COMPARE(journey::Find<QLabel>(Main(), "lblPTS")->text(), QString("0:00:10"));
        JOURNEY(Click(Main(), "imgbtnPause"));
        QVERIFY(Usable("imgbtnPlay") && !Usable("imgbtnPause"));
        // A snapshot says where it went.
        JOURNEY(Click(Main(), "imgbtnSnap"));
        QVERIFY2(
            journey::Find<QLabel>(Main(), "lblStatus")->text().startsWith("Snapshot saved in "),
            qPrintable(journey::Find<QLabel>(Main(), "lblStatus")->text()));
        QCOMPARE(shell_.opened.size(), size_t{1}); // and the folder shows
        // 78 % along the seek bar is 7.8 s, between the key frames: the
        // picture, the time and the handle all come from there.
        TTrackBar* bar = journey::Usable<TTrackBar>(Main(), "trcPreview");
        QVERIFY2(bar, qPrintable(journey::Failure()));
        JOURNEY(Click(Main(), "trcPreview", QPoint(bar->width() * 78 / 100, bar->height() / 2)));
        QTRY_COMPARE(journey::Find<QLabel>(Main(), "lblTime")->text(), QString("0:00:08"));
        QTest::qWait(400); // the handle follows the player again
        QVERIFY2(std::abs(bar->Position() - bar->Maximum() * 78 / 100) <= bar->Maximum() / 50,
                 qPrintable(QString("%1 of %2").arg(bar->Position()).arg(bar->Maximum())));
        JOURNEY(Click(Main(), "imgbtnStop"));
        QCOMPARE(journey::Find<QLabel>(Main(), "lblTime")->text(), QString("00:00:00"));
        QVERIFY(!pane->Player().Playing());

        JOURNEY(Click(Main(), "imgbtnNext"));
        QTRY_COMPARE(journey::Find<QLabel>(Main(), "lblPTS")->text(), QString("0:00:02"));
        QCOMPARE(pane->PlayingFile(), fixtures::FixturePath("tone.mp3"));
        JOURNEY(journey::ClickRow(Main(), "lvFIles", 0, 0, true));
        QTRY_COMPARE(pane->PlayingFile(), fixtures::FixturePath("sparse_keys.mkv"));
        QVERIFY(pane->Player().Playing());
        JOURNEY(Click(Main(), "btnRemove")); // row 0 plays: the preview stops
        QVERIFY(!pane->Player().Playing());
        QCOMPARE(journey::Find<QLabel>(Main(), "lblTime")->text(), QString("00:00:00"));

        JOURNEY(journey::ClickRow(Main(), "lvFIles", 1, 0, true)); // subtitles only
        QVERIFY(!pane->Player().Playing());
        QVERIFY2(journey::Find<QLabel>(Main(), "lblStatus")
                     ->text()
                     .startsWith("Cannot play subtitle_only.mkv: "),
                 qPrintable(journey::Find<QLabel>(Main(), "lblStatus")->text()));
        QVERIFY(Usable("imgbtnPlay"));
    }

    // The progress window closed while a file converts, then the main
    // window closed during a batch: everything stops and stays playable.
    void closingDuringAConversion() {
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("ten_seconds.mkv")}));
        JOURNEY(Click(Main(), "btnStart"));
        QVERIFY(frm_->Progress()->isVisible());
        QVERIFY(frm_->Progress()->close()); // the window frame's close button
        QTRY_COMPARE(Cell(0, 4), QString("Cancelled"));
        QVERIFY(Usable("btnStart"));

        JOURNEY(Click(Main(), "btnStart"));
        QVERIFY(frm_->Progress()->isVisible());
        QVERIFY(frm_->close()); // the session ends: "Do you really want to exit?" Yes
        QCOMPARE(messages_.shown.back(), std::string("Warning: Do you really want to exit?"));
        QVERIFY(!frm_->Progress()->isVisible());
        frm_.reset();
        for (const std::string& file : Outputs())
            QVERIFY2(PlayableDuration(file) > 0, file.c_str());
    }

    // Which commands can be used after each action (the buttons, and the
    // items of the File and Edit menus as they open).
    void commandsFollowEachAction() {
        struct TExpected {
            bool add, remove, clear, start, edit;
        };
        auto check = [this](const TExpected& e, const char* after) {
            const QString where = QString(" after ") + after;
            QVERIFY2(Usable("btnAdd") == e.add, qPrintable("btnAdd" + where));
            QVERIFY2(Usable("btnRemove") == e.remove, qPrintable("btnRemove" + where));
            QVERIFY2(Usable("btnClear") == e.clear, qPrintable("btnClear" + where));
            QVERIFY2(Usable("btnStart") == e.start, qPrintable("btnStart" + where));
            JOURNEY(Click(Main(), "menubtnFile"));
            QMenu* file = journey::OpenMenu();
            QVERIFY(file);
            QCOMPARE(journey::MenuItemEnabled(file, "&Add"), e.add);
            QCOMPARE(journey::MenuItemEnabled(file, "&Remove"), e.remove);
            QCOMPARE(journey::MenuItemEnabled(file, "&Clear"), e.clear);
            QVERIFY2(journey::MenuItemEnabled(file, "&Start") == e.start,
                     qPrintable("File/Start" + where));
            file->hide();
            JOURNEY(Click(Main(), "btnEdit"));
            QMenu* edit = journey::OpenMenu();
            QVERIFY(edit);
            for (const char* item : {"&Crop", "&Trim", "&Video Effect && Water Mark", "&Remove",
                                     "C&lear", "&Start", "Video &Information"})
                QVERIFY2(journey::MenuItemEnabled(edit, item) == e.edit,
                         qPrintable(QString("Edit/") + item + where));
            edit->hide();
        };
        check({true, false, false, false, false}, "start-up");
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("h264_aac.mp4"), Fixture("tone.mp3")}));
        check({true, true, true, true, true}, "a drop");
        JOURNEY(Click(Main(), "btnRemove"));
        check({true, true, true, true, true}, "Remove of one of two");
        JOURNEY(Click(Main(), "btnRemove"));
        check({true, false, false, false, false}, "Remove of the last row");
        JOURNEY(AddByDialog({Fixture("h264_aac.mp4")}));
        check({true, true, true, true, true}, "Add");
        JOURNEY(Click(Main(), "btnClear"));
        check({true, false, false, false, false}, "Clear");
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("h264_aac.mp4")}));
        JOURNEY(Click(Main(), "btnStart"));
        // While the batch runs the list's commands wait.
        QVERIFY(frm_->Progress()->isVisible());
        QVERIFY(!journey::Find(Main(), "btnAdd")->isEnabled());
        QVERIFY(!journey::Find(Main(), "btnStart")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 120000);
        check({true, true, true, true, true}, "the end of a batch");
    }

    // The format chooser from the keyboard, down to the first-run format.
    void chooserFromTheKeyboard() {
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("tone.mp3")}));
        auto code = [this] {
            return global_->Settings().ReadInteger("settings", "FormatCode", -1);
        };
        JOURNEY(Click(Main(), "edt1"));
        QVERIFY(journey::Usable(Main(), "lst1"));
        JOURNEY(journey::Key(Main(), Qt::Key_Escape));
        QVERIFY(!journey::Usable(Main(), "lst1"));
        JOURNEY(journey::Key(Main(), Qt::Key_Space)); // the box has the keys again
        QVERIFY(journey::Usable(Main(), "lst1"));
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}) // unfold MPEG-4
            JOURNEY(journey::Key(Main(), key));
        for (Qt::Key key : {Qt::Key_Down, Qt::Key_Return})
            JOURNEY(journey::Key(Main(), key));
        QVERIFY(!journey::Usable(Main(), "lst1"));
        QCOMPARE(code(), 100);
        QCOMPARE(journey::Find<QLineEdit>(Main(), "edt1")->text(), QString("MPEG-4 Video(*.mp4)"));
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter})
            JOURNEY(journey::Key(Main(), key));
        QCOMPARE(code(), kFirstRunFormatCode);
        QCOMPARE(journey::Find<QLineEdit>(Main(), "edt1")->text(),
                 QString::fromUtf8(kFirstRunFormatName.data(), kFirstRunFormatName.size()));
    }

    // While a batch converts, the window shows the file's and the batch's
    // speed and time left ("estimating..." at first) and a bar over all
    // rows; afterwards the output column plays the output and its menu
    // shows it in its folder.
    void timeLeftThenTheOutputPlaysAndShows() {
        JOURNEY(
            journey::Drop(Main(), "lvFIles", {Fixture("ten_seconds.mkv"), Fixture("tone.mp3")}));
        TfrmProgress* progress = frm_->Progress();
        frm_->Converter().SetProgressInterval(100);
        QStringList speeds, lefts, batchTexts;
        std::vector<int> batchValues;
        const auto seen = connect(progress, &TfrmProgress::ProgressShown, progress, [&] {
            speeds << journey::Find<QLabel>(progress, "lblSpeed")->text();
            lefts << journey::Find<QLabel>(progress, "lblTimeLeft")->text();
            batchTexts << journey::Find<QLabel>(progress, "lblBatch")->text();
            batchValues.push_back(journey::Find<QProgressBar>(progress, "progbarBatch")->value());
        });
        JOURNEY(Convert());
        disconnect(seen);
        QVERIFY(speeds.size() >= 2);
        // Nothing is measured at the first report.
        QCOMPARE(speeds.front(), QString("estimating..."));
        QCOMPARE(lefts.front(), QString("estimating..."));
        QCOMPARE(batchTexts.front(), QString("All files: estimating..."));
        for (const QString& text : speeds)
            QVERIFY2(text == "estimating..." || text.endsWith("x real time"), qPrintable(text));
        for (size_t i = 1; i < batchValues.size(); ++i)
            QVERIFY(batchValues[i] >= batchValues[i - 1]);
        QVERIFY(batchValues.back() < 100);
        QCOMPARE(progress->progbarBatch->value(), 100);

        const std::string output = frm_->Jobs().Row(0).OutputFile;
        QCOMPARE(output, Out() + "/ten_seconds_(new).mp4");
        QVERIFY(frm_->Jobs().Row(0).Done);
        // A double click on the source plays the source, on the output the output.
        JOURNEY(journey::ClickRow(Main(), "lvFIles", 0, 0, true));
        QTRY_COMPARE(frm_->Preview()->PlayingFile(), frm_->Jobs().Row(0).Caption);
        JOURNEY(journey::ClickRow(Main(), "lvFIles", 0, kDestinationColumn, true));
        QTRY_COMPARE(frm_->Preview()->PlayingFile(), output);

        // The right button on the converted row: Show in Folder.
        const size_t opened = shell_.opened.size();
        QTreeWidget* list = List();
        const QPoint at(list->columnViewportPosition(kDestinationColumn) + 10,
                        list->visualItemRect(list->topLevelItem(0)).center().y());
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                    list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &menuEvent);
        QTRY_VERIFY(journey::OpenMenu());
        JOURNEY(journey::ChooseMenuItem(journey::OpenMenu(), "Show in &Folder"));
        QTRY_COMPARE(shell_.opened.size(), opened + 1);
        QCOMPARE(shell_.opened.back(), Out());
        frm_->Preview()->imgbtnStopClick();
    }

    // A first run plays the preview audibly; the speaker shows silence only
    // when nothing is heard.
    void aFirstRunIsAudible() {
        auto* volume = journey::Find<TTrackBar>(Main(), "trcVolume");
        QCOMPARE(volume->Position(), kDefaultPreviewVolume);
        QVERIFY(volume->Position() > 0);
    }

    // Delete, Ctrl+O, F1 and Ctrl+Q.
    void theDesktopKeys() {
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("h264_aac.mp4"), Fixture("tone.mp3")}));
        JOURNEY(journey::ClickRow(Main(), "lvFIles", 1));
        JOURNEY(journey::Key(Main(), Qt::Key_Delete));
        QCOMPARE(List()->topLevelItemCount(), 1);
        QCOMPARE(Cell(0, 0), QString("h264_aac.mp4"));

        TModal<QFileDialog> add([](QFileDialog& dialog) { dialog.reject(); });
        JOURNEY(journey::Key(Main(), Qt::Key_O, Qt::ControlModifier));
        QVERIFY(add.Driven());

        // F1: the manual shipped with the program.
        JOURNEY(journey::Key(Main(), Qt::Key_F1));
        QCOMPARE(shell_.opened.size(), size_t{1});
        const QUrl manual(QString::fromStdString(shell_.opened[0]));
        QVERIFY2(manual.isLocalFile() && QFileInfo::exists(manual.toLocalFile()),
                 shell_.opened[0].c_str());
        QVERIFY(
            ReadFileBytes(manual.toLocalFile().toStdString()).find("<h2 id=\"the-application\">") !=
            std::string::npos);

        messages_.answer = TMsgResult::mrNo;
        JOURNEY(journey::Key(Main(), Qt::Key_Q, Qt::ControlModifier));
        QVERIFY(!messages_.shown.empty());
        QCOMPARE(messages_.shown.back(), std::string("Warning: Do you really want to exit?"));
        QVERIFY(frm_->isVisible());
    }
};

QTEST_MAIN(TestJourneys)
#include "test_journeys.moc"
