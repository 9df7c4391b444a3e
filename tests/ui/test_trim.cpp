// The trim dialog offscreen, with SDL's dummy drivers: the marks on the
// range bar, Ok's range rules, the buttons, the end of a file, seeking with
// the slider; and the range track bar's second thumb.
#include "ffloader.h"
#include "fixtures.h"
#include "frmtrim.h"
#include "globalobject.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "testutil.h"
#include "trackbar.h"
#include "uitestbase.h"
#include "videopanel.h"

#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>

namespace {

constexpr qint64 kSecond = 1000000;

TJobRow MakeRow(const std::string& path, int64_t trimStart = 0, int64_t trimLength = 0) {
    TJobRow row;
    row.Caption = path;
    row.Length = "0";
    row.TrimmedLength = "unchanged";
    row.Record = std::make_unique<TlvFilesRecord>();
    row.Record->SourceFile = path;
    row.Record->TrimStart = trimStart;
    row.Record->TrimLength = trimLength;
    return row;
}

} // namespace

class TestTrim : public TUiTest {
    Q_OBJECT

private:
    std::string media_; // fixtures made for this suite
    std::unique_ptr<TfrmTrim> dialog_;

    std::string Sixty() const { return media_ + "/sixty.mkv"; }
    std::string Short() const { return media_ + "/short.mkv"; }

    // Shows the dialog for `row` and waits until it plays.
    void ShowFor(TJobRow& row) {
        dialog_->SetJob(&row);
        dialog_->show();
        QVERIFY(dialog_->FileOpen());
    }
    bool Enabled(QWidget* w) const { return w->isEnabled(); }

private slots:
    void initTestCase() {
        SetMainThread();
        InstallMainThreadDispatcher(&dispatcher_);
        // A minute of small pictures for the range arithmetic, and a file
        // whose duration rounds to no second at all.
        QVERIFY(FFLoader().LoadLibs(EngineLibraries));
        media_ = MakeTempFolder() + "media";
        std::filesystem::create_directories(media_);
        fixtures::FixtureSpec sixty;
        sixty.file = "sixty.mkv";
        sixty.seconds = 60.0;
        sixty.video = fixtures::VideoSpec{};
        sixty.video->width = 320;
        sixty.video->height = 240;
        sixty.video->frameRate = AVRational{10, 1};
        fixtures::FixtureSpec brief = sixty;
        brief.file = "short.mkv";
        brief.seconds = 0.4;
        for (const auto& spec : {sixty, brief}) {
            std::string error;
            QVERIFY2(fixtures::MakeFixture(media_, spec, error), error.c_str());
        }
    }
    void cleanupTestCase() {
        InstallMainThreadDispatcher(nullptr);
        std::filesystem::remove_all(std::filesystem::path(media_).parent_path());
    }

    void init() {
        MakeHome();
        dialog_ = std::make_unique<TfrmTrim>(*global_);
    }
    void cleanup() {
        dialog_.reset();
        RemoveHome();
    }

    void showingPlacesTheMarksFromTheRecord_data() {
        QTest::addColumn<qint64>("trimStart");
        QTest::addColumn<qint64>("trimLength");
        QTest::addColumn<int>("startX");
        QTest::addColumn<int>("endX");
        QTest::addColumn<QString>("startText");
        QTest::addColumn<QString>("endText");
        // No length: the end mark at the bar's end, the whole duration.
        QTest::newRow("whole") << qint64(0) << qint64(0) << 0 << 822 << "0:00:00"
                               << "0:01:00";
        // round(10 / 60 * 822) = 137, round(30 / 60 * 822) = 411.
        QTest::newRow("10 to 30") << 10 * kSecond << 20 * kSecond << 137 << 411 << "0:00:10"
                                  << "0:00:30";
        // Microseconds are cut to whole seconds toward zero: 10 and 31,
        // round(31 / 60 * 822) = 425.
        QTest::newRow("fractions")
            << 10 * kSecond + 999999 << 20 * kSecond + 500000 << 137 << 425 << "0:00:10"
            << "0:00:31";
    }
    void showingPlacesTheMarksFromTheRecord() {
        QFETCH(qint64, trimStart);
        QFETCH(qint64, trimLength);
        TJobRow row = MakeRow(Sixty(), trimStart, trimLength);
        ShowFor(row);
        QCOMPARE(dialog_->FileDurationSec, 60);
        QCOMPARE(dialog_->lblPTS->text(), QString("0:01:00"));
        QTEST(dialog_->StartMarkX, "startX");
        QTEST(dialog_->EndMarkX, "endX");
        QTEST(dialog_->edtStart->text(), "startText");
        QTEST(dialog_->edtTrimLength->text(), "endText");
        QCOMPARE(dialog_->trcPosition->geometry(), QRect(32, 473, 838, 20));
        QCOMPARE(dialog_->trcPreview->Maximum(), 60);
        QVERIFY(!Enabled(dialog_->imgbtnPlay) && Enabled(dialog_->imgbtnpause));
    }

    void pressingOnTheRangeBarMovesTheNearerMark() {
        TJobRow row = MakeRow(Sixty());
        ShowFor(row);
        TTrackBar* bar = dialog_->trcPosition;
        // Left of h: the start goes to the bar's left end and 0:00:00.
        dialog_->StartMarkX = 100;
        dialog_->StartSec = 7;
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 10));
        QCOMPARE(dialog_->StartMarkX, 0);
        QCOMPARE(dialog_->StartSec, 0);
        QCOMPARE(dialog_->edtStart->text(), QString("0:00:00"));
        QVERIFY(dialog_->Seeking);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 10));
        QTRY_VERIFY(!dialog_->Seeking); // the release seeks, then settles
        // Left of the midpoint (411): the start, over the whole width W:
        // trunc(100 / 838 * 60) = 7.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(108, 10));
        QCOMPARE(dialog_->StartMarkX, 100);
        QCOMPARE(dialog_->StartSec, 7);
        QCOMPARE(dialog_->trcPreview->Position(), 7);
        QCOMPARE(dialog_->edtStart->text(), QString("0:00:07"));
        QCOMPARE(dialog_->EndMarkX, 822);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(108, 10));
        // Right of it: the end, over the usable width U:
        // trunc(692 / 822 * 60) = 50.
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(700, 10));
        QCOMPARE(dialog_->EndMarkX, 692);
        QCOMPARE(dialog_->EndSec, 50);
        QCOMPARE(dialog_->edtTrimLength->text(), QString("0:00:50"));
        QCOMPARE(dialog_->StartMarkX, 100);
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(700, 10));
        // A right-button press moves nothing; past U a press moves nothing.
        QTest::mousePress(bar, Qt::RightButton, {}, QPoint(300, 10));
        QCOMPARE(dialog_->StartMarkX, 100);
        dialog_->trcPositionMouseDown(Qt::LeftButton, 825);
        QCOMPARE(dialog_->EndMarkX, 692);
    }

    void draggingStopsWhenTheMarksAreASecondApart() {
        TJobRow row = MakeRow(Sixty());
        ShowFor(row);
        // Marks far apart: a drag moves them, even past the usable width
        // (kUsableWidth) by up to half a mark (kHalfMark).
        dialog_->trcPositionMouseMove(Qt::LeftButton, 108);
        QCOMPARE(dialog_->StartSec, 7);
        dialog_->trcPositionMouseMove(Qt::LeftButton, 830);
        QCOMPARE(dialog_->EndMarkX, 822);
        QCOMPARE(dialog_->EndSec, 60);
        // Without the left button a move does nothing.
        dialog_->trcPositionMouseMove(Qt::RightButton, 50);
        QCOMPARE(dialog_->StartSec, 7);
        // One second apart: dragging no longer moves them.
        dialog_->StartSec = 30;
        dialog_->StartMarkX = 411;
        dialog_->EndSec = 31;
        dialog_->EndMarkX = 425;
        dialog_->trcPositionMouseMove(Qt::LeftButton, 300);
        QCOMPARE(dialog_->StartMarkX, 411);
        QCOMPARE(dialog_->StartSec, 30);
        // A release still does, and so does a press.
        dialog_->trcPositionMouseUp(300);
        QCOMPARE(dialog_->StartMarkX, 292);
        QCOMPARE(dialog_->StartSec, 20); // trunc(292 / 838 * 60)
        dialog_->StartSec = 30;
        dialog_->StartMarkX = 411;
        dialog_->trcPositionMouseDown(Qt::LeftButton, 500);
        QCOMPARE(dialog_->EndMarkX, 492);
        QCOMPARE(dialog_->EndSec, 35); // trunc(492 / 822 * 60)
    }

    void okStoresTheRange_data() {
        QTest::addColumn<qint64>("trimStart");
        QTest::addColumn<qint64>("trimLength");
        QTest::addColumn<int>("startSec"); // -1: as the record gives it
        QTest::addColumn<int>("endSec");
        QTest::addColumn<qint64>("storedStart");
        QTest::addColumn<qint64>("storedLength");
        QTest::addColumn<QString>("cell");
        QTest::newRow("10 to the end")
            << 10 * kSecond << qint64(0) << -1 << -1 << 10 * kSecond << 50 * kSecond << "50";
        QTest::newRow("whole") << qint64(0) << qint64(0) << -1 << -1 << qint64(0) << qint64(0)
                               << "60";
        QTest::newRow("10 to 30") << 10 * kSecond << 20 * kSecond << -1 << -1 << 10 * kSecond
                                  << 20 * kSecond << "20";
        // Start after end: from the start mark to the end of the file.
        QTest::newRow("crossed") << qint64(0) << qint64(0) << 40 << 30 << 40 * kSecond << qint64(0)
                                 << "60";
        // An end beyond the duration: likewise.
        QTest::newRow("beyond") << qint64(0) << qint64(0) << 5 << 61 << 5 * kSecond << qint64(0)
                                << "60";
    }
    void okStoresTheRange() {
        QFETCH(qint64, trimStart);
        QFETCH(qint64, trimLength);
        QFETCH(int, startSec);
        QFETCH(int, endSec);
        TJobRow row = MakeRow(Sixty(), trimStart, trimLength);
        ShowFor(row);
        if (startSec >= 0) {
            dialog_->StartSec = startSec;
            dialog_->EndSec = endSec;
        }
        dialog_->btnOk->click();
        QCOMPARE(dialog_->result(), int(QDialog::Accepted));
        QVERIFY(!dialog_->isVisible());
        QTEST(qint64(row.Record->TrimStart), "storedStart");
        QTEST(qint64(row.Record->TrimLength), "storedLength");
        QTEST(QString::fromStdString(row.TrimmedLength), "cell");
        // Closing stops the player.
        QTRY_VERIFY(!dialog_->Player().Playing());
    }

    void defaultThenOkStoresNoTrim() {
        TJobRow row = MakeRow(Sixty(), 10 * kSecond, 20 * kSecond);
        ShowFor(row);
        dialog_->btnDefault->click();
        QCOMPARE(dialog_->edtStart->text(), QString("00:00:00"));
        QCOMPARE(dialog_->edtTrimLength->text(), QString("0:01:00"));
        QCOMPARE(row.Record->TrimStart, 10 * kSecond); // nothing stored yet
        dialog_->btnOk->click();
        QCOMPARE(row.Record->TrimStart, 0);
        QCOMPARE(row.Record->TrimLength, 0);
        QCOMPARE(row.TrimmedLength, std::string("60"));
    }

    void cancelAndCloseKeepTheRecord() {
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(dialog_->btnCancel),
                                        static_cast<QAbstractButton*>(dialog_->btnClose)}) {
            TJobRow row = MakeRow(Sixty(), 10 * kSecond, 20 * kSecond);
            ShowFor(row);
            dialog_->trcPositionMouseDown(Qt::LeftButton, 5);
            QCOMPARE(dialog_->StartSec, 0);
            button->click();
            QCOMPARE(dialog_->result(), int(QDialog::Rejected));
            QCOMPARE(row.Record->TrimStart, 10 * kSecond);
            QCOMPARE(row.Record->TrimLength, 20 * kSecond);
            QCOMPARE(row.TrimmedLength, std::string("unchanged"));
            QTRY_VERIFY(!dialog_->Player().Playing());
            // The next showing starts from the record again.
            ShowFor(row);
            QCOMPARE(dialog_->StartSec, 10);
            dialog_->reject();
        }
    }

    void aFileWithoutWholeSecondsStoresNoTrim() {
        TJobRow row = MakeRow(Short(), 5 * kSecond, 2 * kSecond);
        ShowFor(row);
        QCOMPARE(dialog_->FileDurationSec, 0);
        QVERIFY(!dialog_->trcPreview->isEnabled());
        // The range bar has no marks to move and divides by nothing.
        const int start = dialog_->StartMarkX;
        dialog_->trcPositionMouseDown(Qt::LeftButton, 300);
        dialog_->trcPositionMouseMove(Qt::LeftButton, 600);
        dialog_->trcPositionMouseUp(600);
        QCOMPARE(dialog_->StartMarkX, start);
        QVERIFY(!dialog_->Seeking);
        QVERIFY(!dialog_->trcPosition->grab().isNull());
        dialog_->btnOk->click();
        QCOMPARE(row.Record->TrimStart, 0);
        QCOMPARE(row.Record->TrimLength, 0);
        QCOMPARE(row.TrimmedLength, std::string("unchanged"));
        // A file that reports no duration at all is taken the same way.
        int32_t w = 0, h = 0;
        dialog_->PlayerFileOpen(INT64_MIN, w, h);
        QCOMPARE(dialog_->FileDurationSec, 0);
        QCOMPARE(dialog_->lblPTS->text(), QString("0:00:00"));
        QVERIFY(!dialog_->trcPreview->isEnabled());
    }

    void aFileThatCannotBeOpenedChangesNothing() {
        TJobRow row = MakeRow(root_ + "missing.mkv", 3 * kSecond, 4 * kSecond);
        dialog_->SetJob(&row);
        dialog_->show();
        QVERIFY(!dialog_->FileOpen());
        QVERIFY(Enabled(dialog_->imgbtnPlay));
        QVERIFY(!Enabled(dialog_->imgbtnpause) && !Enabled(dialog_->imgbtnStop));
        dialog_->btnOk->click();
        QCOMPARE(row.Record->TrimStart, 3 * kSecond);
        QCOMPARE(row.Record->TrimLength, 4 * kSecond);
        QCOMPARE(row.TrimmedLength, std::string("unchanged"));
    }

    void pauseResumeAndStop() {
        TJobRow row = MakeRow(Sixty());
        ShowFor(row);
        dialog_->imgbtnpause->click();
        QVERIFY(dialog_->PlayerPaused);
        QVERIFY(dialog_->Player().Paused());
        QVERIFY(Enabled(dialog_->imgbtnPlay) && !Enabled(dialog_->imgbtnpause));
        dialog_->imgbtnPlay->click(); // resumes
        QVERIFY(!dialog_->PlayerPaused);
        QVERIFY(!dialog_->Player().Paused());
        QVERIFY(!Enabled(dialog_->imgbtnPlay) && Enabled(dialog_->imgbtnStop));
        dialog_->imgbtnStop->click();
        QVERIFY(dialog_->PlayerStopped);
        QVERIFY(!dialog_->Player().Playing());
        QCOMPARE(dialog_->lblTime->text(), QString("00:00:00"));
        QCOMPARE(dialog_->lblPTS->text(), QString("00:00:00"));
        QVERIFY(!dialog_->trcPreview->isEnabled());
        QVERIFY(Enabled(dialog_->imgbtnPlay));
        QVERIFY(!Enabled(dialog_->imgbtnpause) && !Enabled(dialog_->imgbtnStop));
        // Play opens the file again.
        dialog_->imgbtnPlay->click();
        QVERIFY(dialog_->Player().Playing());
        QVERIFY(!dialog_->PlayerStopped);
        QVERIFY(Enabled(dialog_->imgbtnpause) && dialog_->trcPreview->isEnabled());
    }

    void theEndOfTheFileRewindsAndPauses() {
        TJobRow row = MakeRow(fixtures::FixturePath("h264_aac.mp4"));
        ShowFor(row);
        QCOMPARE(dialog_->FileDurationSec, 2);
        QTRY_VERIFY_WITH_TIMEOUT(Enabled(dialog_->imgbtnPlay), 10000);
        QVERIFY(!Enabled(dialog_->imgbtnpause));
        QVERIFY(dialog_->Player().Paused());
        QCOMPARE(dialog_->trcPreview->Position(), 0);
        // Play starts it again from the start.
        dialog_->lblTime->clear();
        dialog_->imgbtnPlay->click();
        QVERIFY(!dialog_->PlayerStopped && !dialog_->PlayerPaused);
        QVERIFY(!dialog_->Player().Paused());
        QVERIFY(!Enabled(dialog_->imgbtnPlay) && Enabled(dialog_->imgbtnpause));
        QTRY_COMPARE(dialog_->lblTime->text(), QString("0:00:01"));
    }

    void sliderSeeksOnRelease() {
        TJobRow row = MakeRow(Sixty());
        ShowFor(row);
        TTrackBar* slider = dialog_->trcPreview;
        // trunc(x / (838 - 6.5) * 60): x = 500 gives 36.
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(500, 8));
        QVERIFY(dialog_->Seeking);
        QCOMPARE(slider->Position(), 36);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(500, 8));
        QTRY_VERIFY(!dialog_->Seeking);
        // The player went there: its reports move the slider on from 36.
        QTRY_VERIFY(slider->Position() >= 36);
        QTRY_VERIFY(dialog_->lblTime->text() >= QString("0:00:36"));
    }

    void screenshotWhilePlaying() {
        TJobRow row = MakeRow(Sixty(), 12 * kSecond, 30 * kSecond);
        ShowFor(row);
        QTRY_VERIFY(!dialog_->imgPreview->CurrentImage().isNull());
        QTRY_VERIFY(dialog_->trcPreview->Position() >= 1);
        dialog_->imgbtnpause->click();
        const QPixmap shot = dialog_->grab();
        QCOMPARE(shot.size(), QSize(902, 585));
        QVERIFY(shot.save(PLUMO_TRIM_SCREENSHOT));
        // The band, the range and the marks are drawn where the numbers say.
        const QImage bar = dialog_->trcPosition->grab().toImage();
        QCOMPARE(bar.pixelColor(2, 1), QColor(32, 75, 139));
        QCOMPARE(bar.pixelColor((dialog_->StartMarkX + dialog_->EndMarkX) / 2, 9),
                 QColor(255, 153, 0));
        QCOMPARE(bar.pixelColor(dialog_->EndMarkX + 30, 9), QColor(32, 75, 139));
    }

    // ---- the track bar's second thumb ----

    void trackBarSecondThumbKeepsTheGap() {
        TTrackBar bar;
        bar.resize(210, 17);
        bar.SetMaximum(100);
        QSignalSpy upperMoves(&bar, &TTrackBar::UpperPositionChanged);
        bar.SetSecondThumb(true);
        QCOMPARE(bar.UpperPosition(), 100);
        bar.SetMinimumGap(1);
        bar.SetUpperPosition(10);
        QCOMPARE(upperMoves.count(), 2);
        QCOMPARE(upperMoves.last().at(0).toInt(), 10);
        bar.SetPosition(50); // lower <= upper - gap
        QCOMPARE(bar.Position(), 9);
        bar.SetUpperPosition(3);
        QCOMPARE(bar.UpperPosition(), 10);
        // A larger gap pushes the lower thumb down; a smaller range pulls
        // both in.
        bar.SetMinimumGap(4);
        QCOMPARE(bar.Position(), 6);
        bar.SetMaximum(5);
        QCOMPARE(bar.UpperPosition(), 5);
        QCOMPARE(bar.Position(), 1);
        bar.SetMinimumGap(10); // more than the range: the ends of the range
        QCOMPARE(bar.Position(), 0);
        QCOMPARE(bar.UpperPosition(), 5);
    }

    void trackBarMouseGrabsTheNearerThumb() {
        TTrackBar bar;
        bar.resize(210, 17);
        QPixmap thumb(10, 10);
        thumb.fill(Qt::red);
        bar.SetThumb(thumb);
        bar.SetMaximum(200);
        bar.SetSecondThumb(true);
        bar.SetMinimumGap(1);
        bar.SetPosition(20);
        bar.SetUpperPosition(180);
        bar.show();
        // Near the upper thumb: it follows the pointer, and stops one above
        // the lower thumb.
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(bar.UpperThumbX() + 2, 8));
        QCOMPARE(bar.Position(), 20);
        QVERIFY(bar.UpperPosition() != 180);
        QMouseEvent drag(QEvent::MouseMove, QPointF(0, 8), QPointF(0, 8), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&bar, &drag);
        QCOMPARE(bar.UpperPosition(), 21);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(0, 8));
        // Near the lower thumb: the lower one moves.
        bar.SetUpperPosition(180);
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(bar.ThumbX() + 40, 8));
        QVERIFY(bar.Position() > 20);
        QCOMPARE(bar.UpperPosition(), 180);
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(bar.ThumbX(), 8));
        // With the thumbs left to the owner, the mouse only reports.
        bar.SetMouseMovesThumbs(false);
        QSignalSpy downs(&bar, &TTrackBar::MouseDown);
        const int before = bar.Position();
        QTest::mousePress(&bar, Qt::RightButton, {}, QPoint(5, 8));
        QTest::mouseRelease(&bar, Qt::RightButton, {}, QPoint(5, 8));
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(7, 8));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(7, 8));
        QCOMPARE(bar.Position(), before);
        QCOMPARE(downs.count(), 2);
        QCOMPARE(downs.at(0).at(0).value<Qt::MouseButton>(), Qt::RightButton);
        QCOMPARE(downs.at(1).at(1).toInt(), 7);
        // The owner's painter draws, knowing where the thumbs go.
        int paintedLower = -1, paintedUpper = -1;
        bar.SetPainter([&](QPainter& p, const TTrackBar& b) {
            p.fillRect(b.rect(), Qt::green);
            paintedLower = b.ThumbX();
            paintedUpper = b.UpperThumbX();
        });
        const QImage image = bar.grab().toImage();
        QCOMPARE(image.pixelColor(100, 8), QColor(Qt::green));
        QCOMPARE(paintedLower, (210 - 10) * bar.Position() / 200);
        QCOMPARE(paintedUpper, (210 - 10) * 180 / 200);
    }
};

QTEST_MAIN(TestTrim)
#include "test_trim.moc"
