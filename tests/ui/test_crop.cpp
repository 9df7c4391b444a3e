// The crop and effects dialog offscreen, with SDL's dummy drivers: the
// rectangle tracker under the mouse, the margin rules, the effect pairs,
// and real fixtures played through the dialog's own player: Ok storing
// the record, Cancel storing nothing, the output picture following the
// brightness, and a file without pictures.
#include "fixtures.h"
#include "frmcrop.h"
#include "globalobject.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "recttracker.h"
#include "testutil.h"
#include "trackbar.h"
#include "uitestbase.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QtTest>

#include <filesystem>

namespace {

// Drags with the left button from `from` (tracker coordinates) by `by`,
// in a few steps, as a user would; the positions follow the tracker when
// it moves.
void Drag(TRectTracker* tracker, QPoint from, QPoint by) {
    // Each event is addressed in parent coordinates and turned into tracker-local ones at send
    // time, because the tracker moves during a move-drag. For example, with the tracker at (50,
    // 40), the parent point (110, 90) is local (60, 50); once the tracker has moved 30 to the
    // right, the same parent point is local (30, 50).
    const auto send = [tracker](QEvent::Type type, QPoint parentPos, Qt::MouseButton button,
                                Qt::MouseButtons buttons) {
        // tracker->pos() is read again for every event, so later events see where earlier ones
        // left the tracker.
        const QPoint local = parentPos - tracker->pos();
        QMouseEvent event(type, QPointF(local), QPointF(tracker->mapToGlobal(local)), button,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(tracker, &event);
    };
    // The whole drag is planned in parent coordinates from this start point, so it stays a
    // straight line even though the tracker under it moves.
    const QPoint start = tracker->mapToParent(from);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // There are exactly four move events. The Moved count checked later depends on this loop, and
    // for i = 4 the step is by * 4 / 4, so the last move lands exactly on start + by.
    for (int i = 1; i <= 4; ++i)
        send(QEvent::MouseMove, start + by * i / 4, Qt::NoButton, Qt::LeftButton);
    // The release names the left button as the one released, with no buttons left held.
    send(QEvent::MouseButtonRelease, start + by, Qt::LeftButton, Qt::NoButton);
}

// Unlike Drag, `at` is already in tracker coordinates, and no button is held. It is used only to
// let the tracker update its cursor shape.
void Hover(TRectTracker* tracker, QPoint at) {
    QMouseEvent event(QEvent::MouseMove, QPointF(at), QPointF(tracker->mapToGlobal(at)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(tracker, &event);
}

// Averages every byte of the first Width * 3 bytes of each scan line, so it reads the bitmap as
// three bytes per pixel and ignores any padding at the end of a line. The result lies between 0
// and 255.
double MeanLevel(const TBitmap& bmp) {
    double sum = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width() * 3; ++x)
            sum += bmp.ScanLine(y)[x];
    // The width is made a double before the multiplication, so the pixel count cannot overflow
    // int.
    return sum / (static_cast<double>(bmp.Width()) * bmp.Height() * 3);
}

// A 640 x 480 source in the 420 x 303 preview.
const TCropRect kPicture{9, 1, 402, 301};

} // namespace

// Each test function builds its own dialog. init and cleanup give every test a fresh home folder,
// and the event dispatcher is in place for the whole case.
class TestCrop : public TUiTest {
    Q_OBJECT

private:
    // The dialog is held here rather than on the stack, so cleanup() can destroy it after a failed
    // QCOMPARE has returned early from the test.
    std::unique_ptr<TfrmCrop> dialog_;

    // A dialog showing `record` (without a modal loop).
    TfrmCrop& ShowFor(TlvFilesRecord& record) {
        // Replaces any earlier dialog. The record is set before show(), and the callers read
        // SourceWidth and the tracker bounds straight after, so the file is already open when this
        // returns.
        dialog_ = std::make_unique<TfrmCrop>(*global_);
        dialog_->SetRecord(record);
        dialog_->show();
        return *dialog_;
    }

private slots:
    // Installed once before the first test function and removed after the last.
    void initTestCase() { InstallDispatcher(); }
    void cleanupTestCase() { RemoveDispatcher(); }
    void init() { MakeHome(); }
    void cleanup() {
        // The dialog and its player are destroyed first, while the home folder still exists.
        dialog_.reset();
        RemoveHome();
    }

    // The host has the preview's size, 420 x 303. TCropRect reads Left, Top, Width, Height, so the
    // tracker starts at (50, 40) with a size of 200 x 100.
    void trackerMovesResizesAndShowsCursors() {
        QWidget host;
        host.setFixedSize(420, 303);
        // The host owns the tracker through the parent pointer and deletes it.
        auto* tracker = new TRectTracker(&host);
        tracker->SetBounds({50, 40, 200, 100});
        host.show();
        bool pressMoved = false;
        int moves = 0, releases = 0;
        // The flag tells whether the press started a move (true) or a resize (false).
        connect(tracker, &TRectTracker::Pressed, [&](bool moving) { pressMoved = moving; });
        connect(tracker, &TRectTracker::Moved, [&] { ++moves; });
        connect(tracker, &TRectTracker::Released, [&] { ++releases; });

        // Cursors: resize arrows on the eight handles, the move cross inside.
        const struct {
            // A probe point in tracker coordinates.
            QPoint at;
            // The expected HandleAt result: an OR of he* edge flags, or 0 for the move area.
            int edges;
            // The cursor expected after hovering there.
            Qt::CursorShape cursor;
        } handles[] = {
            {{1, 1}, TRectTracker::heLeft | TRectTracker::heTop, Qt::SizeFDiagCursor},
            {{198, 98}, TRectTracker::heRight | TRectTracker::heBottom, Qt::SizeFDiagCursor},
            {{198, 2}, TRectTracker::heRight | TRectTracker::heTop, Qt::SizeBDiagCursor},
            {{2, 97}, TRectTracker::heLeft | TRectTracker::heBottom, Qt::SizeBDiagCursor},
            {{99, 0}, TRectTracker::heTop, Qt::SizeVerCursor},
            {{100, 99}, TRectTracker::heBottom, Qt::SizeVerCursor},
            {{0, 49}, TRectTracker::heLeft, Qt::SizeHorCursor},
            {{199, 50}, TRectTracker::heRight, Qt::SizeHorCursor},
            {{60, 50}, 0, Qt::SizeAllCursor},
            {{10, 1}, 0, Qt::SizeAllCursor}, // on the edge but off the handles
        };
        // Each point is checked twice: once through HandleAt directly, and once through the cursor
        // that a hover leaves behind.
        for (const auto& h : handles) {
            QCOMPARE(tracker->HandleAt(h.at), h.edges);
            Hover(tracker, h.at);
            QCOMPARE(tracker->cursor().shape(), h.cursor);
        }

        // A press inside the rectangle moves it: (50, 40) shifted by (30, -10) gives (80, 30) with
        // the size kept. Each of the four move events emits Moved once.
        Drag(tracker, {60, 50}, {30, -10});
        QVERIFY(pressMoved);
        QCOMPARE(tracker->Bounds(), (TCropRect{80, 30, 200, 100}));
        QCOMPARE(moves, 4);
        QCOMPARE(releases, 1);

        // The bottom-right handle resizes; the top-left stays.
        Drag(tracker, {198, 98}, {-50, 20});
        // A press on a handle starts a resize, so Pressed reports false.
        QVERIFY(!pressMoved);
        // The width becomes 200 - 50 = 150 and the height 100 + 20 = 120, while Left and Top stay
        // at 80 and 30.
        QCOMPARE(tracker->Bounds(), (TCropRect{80, 30, 150, 120}));
        // Never below 10 pixels per side, whichever way the handle goes.
        Drag(tracker, {1, 1}, {500, 500});
        // The right edge stays at 80 + 150 = 230 and the bottom at 30 + 120 = 150. The top-left
        // corner is stopped 10 pixels short of them, which gives (220, 140).
        QCOMPARE(tracker->Bounds(), (TCropRect{220, 140, 10, 10}));
    }

    // The dialog is never shown. Its fields are set by hand to the state a loaded 640 x 480 file
    // would leave.
    void marginRulesAndResets() {
        TfrmCrop dialog(*global_);
        // As after showing a 640 x 480 file.
        dialog.PictureRect = kPicture;
        dialog.SourceWidth = 640;
        dialog.SourceHeight = 480;
        // The tracker starts over the whole picture, so every margin starts at zero.
        dialog.RectTracker->SetBounds(kPicture);

        // Top becomes 1 + 30 = 31 and Height becomes 301 - 30 = 271. The spin box, the source crop
        // and the saved edges all follow from this one call.
        dialog.SetMargin(TfrmCrop::msUp, 30);
        QCOMPARE(dialog.RectTracker->Bounds(), (TCropRect{9, 31, 402, 271}));
        QCOMPARE(dialog.spedUp->value(), 30);
        QCOMPARE(dialog.SourceCrop.Up, 48); // even(round(30 * 480 / 301))
        QCOMPARE(dialog.SavedEdges.Top, 31);
        dialog.SetMargin(TfrmCrop::msLeft, -5); // negative: 0
        QCOMPARE(dialog.Margins.Left, 0);

        // A margin leaves at least the smallest rectangle; once the
        // rectangle is that small, a larger value is refused.
        dialog.SetMargin(TfrmCrop::msDown, 500);
        // Down is clamped so that 301 minus Up (30) minus Down leaves exactly kMinCropSide rows.
        QCOMPARE(dialog.Margins.Down, 301 - 30 - kMinCropSide);
        QCOMPARE(dialog.RectTracker->Bounds().Height, kMinCropSide);
        // Up is refused here, and the spin box is set back as well, so the widget and Margins
        // agree.
        dialog.SetMargin(TfrmCrop::msUp, 31);
        QCOMPARE(dialog.Margins.Up, 30);
        QCOMPARE(dialog.spedUp->value(), 30);
        // Top becomes 1 + 20 = 21. The height is 301 - 20 - (271 - kMinCropSide), which equals 10
        // + kMinCropSide, and the test expects 20.
        dialog.SetMargin(TfrmCrop::msUp, 20); // smaller is accepted
        QCOMPARE(dialog.RectTracker->Bounds(), (TCropRect{9, 21, 402, 20}));

        // The reset clears the preview margins and the source crop together and puts the tracker
        // back over the whole picture.
        dialog.btnDefaultClick();
        QCOMPARE(dialog.Margins, TCropMargins{});
        QCOMPARE(dialog.SourceCrop, TCropMargins{});
        QCOMPARE(dialog.RectTracker->Bounds(), kPicture);
        QCOMPARE(dialog.spedDown->value(), 0);
    }

    void effectPairsAndReset() {
        TfrmCrop dialog(*global_);
        const struct {
            QSlider* slider;
            QSpinBox* spin;
            // `initial` is the slider position on construction and `reset` the position after the
            // effect reset. For brightness and saturation these differ: 256 and 255.
            int minimum, maximum, initial, reset;
        } pairs[] = {
            {dialog.trcContrast, dialog.spedtContrast, -100, 100, 0, 0},
            {dialog.trcBrightness, dialog.spedtBrightness, 0, 512, 256, 255},
            {dialog.trcSaturation, dialog.spedtSaturation, 0, 512, 256, 255},
            {dialog.trcExposure, dialog.spedtExposure, -255, 512, 0, 0},
        };
        // Both boxes are checked first so that the reset can be seen clearing them. The text box
        // is hidden, yet it can still be checked.
        dialog.chkProcessText->setChecked(true);
        dialog.chkProcessImage->setChecked(true);
        QVERIFY(!dialog.chkProcessText->isVisibleTo(&dialog));
        for (const auto& p : pairs) {
            QCOMPARE(p.slider->minimum(), p.minimum);
            QCOMPARE(p.slider->maximum(), p.maximum);
            QCOMPARE(p.slider->value(), p.initial);
            QCOMPARE(p.spin->text(), QString::number(p.initial));
            // maximum - 1 differs from the initial value of every pair, so the spin box text
            // really has to change.
            p.slider->setValue(p.maximum - 1);
            QCOMPARE(p.spin->text(), QString::number(p.maximum - 1));
            // Typing: a whole number moves the slider, a lone minus does not.
            auto* edit = p.spin->findChild<QLineEdit*>();
            QVERIFY(edit);
            // Text is set on the spin box's inner line edit, as typing would. 7 lies inside every
            // pair's range.
            edit->setText("-");
            QCOMPARE(p.slider->value(), p.maximum - 1);
            edit->setText("7");
            QCOMPARE(p.slider->value(), 7);
        }
        dialog.btnEffectResetClick();
        for (const auto& p : pairs) {
            QCOMPARE(p.slider->value(), p.reset);
            QCOMPARE(p.spin->text(), QString::number(p.reset));
        }
        QVERIFY(!dialog.chkProcessText->isChecked());
        QVERIFY(!dialog.chkProcessImage->isChecked());
        // After the reset the effect page is current and the crop page is disabled.
        QCOMPARE(dialog.pgcEdit->currentWidget(), dialog.tabEffect);
        QVERIFY(!dialog.tabCrop->isEnabled());
    }

    // The player callbacks are called directly, with no file playing. The times are in
    // microseconds: 3725400000 is 3725.4 s, shown as 1:02:05 with the fraction dropped.
    void playerEventsVolumeAndMute() {
        TfrmCrop dialog(*global_);
        dialog.PlayerStopped = false; // as while a file plays
        int32_t w = 0, h = 0;
        dialog.PlayerFileOpen(3725400000, w, h);
        QCOMPARE(dialog.lblPTS->text(), QString("1:02:05"));
        QCOMPARE(dialog.trcPreview->Maximum(), TfrmCrop::kSeekBarWidth);
        // Half the duration puts the seek bar at half its width.
        dialog.PlayerPosition(3725400000 / 2);
        QCOMPARE(dialog.trcPreview->Position(), TfrmCrop::kSeekBarWidth / 2);
        // While Seeking is set, a position report still updates the time label (931.35 s is shown
        // as 0:15:31) but leaves the seek bar where the user holds it.
        dialog.Seeking = true;
        dialog.PlayerPosition(3725400000 / 4);
        QCOMPARE(dialog.lblTime->text(), QString("0:15:31"));
        QCOMPARE(dialog.trcPreview->Position(), TfrmCrop::kSeekBarWidth / 2);

        // Moving the volume bar reaches the player and the settings file at once, with no Ok
        // needed.
        dialog.trcVolume->SetPosition(77);
        QCOMPARE(dialog.Player().AudioVolume(), 77);
        TIniFile settings = global_->Settings();
        QCOMPARE(settings.ReadInteger("settings", "volume", -1), 77);
        // Each click toggles mute, and the state is stored as 1 or 0.
        dialog.imgbtnMuteClick();
        QVERIFY(dialog.Player().Mute());
        QCOMPARE(settings.ReadInteger("settings", "mute", -1), 1);
        dialog.imgbtnMuteClick();
        QVERIFY(!dialog.Player().Mute());
        QCOMPARE(settings.ReadInteger("settings", "mute", -1), 0);
    }

    // Drives a real file: the open, the drags on the preview, an effect, then Ok.
    void dragBrightenAndOkStoresTheRecord() {
        TlvFilesRecord record;
        record.SourceFile = fixtures::FixturePath("h264_aac.mp4"); // 320 x 240
        record.ProcessText = true;
        global_->Settings().WriteInteger("settings", "volume", 300); // out of range: 64
        TfrmCrop& dialog = ShowFor(record);
        // The file starts playing on open, so Play is disabled and Pause is enabled.
        QVERIFY(!dialog.imgbtnPlay->isEnabled());
        QVERIFY(dialog.imgbtnpause->isEnabled());
        QCOMPARE(dialog.trcVolume->Position(), 64);
        QCOMPARE(dialog.SourceWidth, 320);
        QCOMPARE(dialog.SourceHeight, 240);
        // 320 x 240 is 4:3 like 640 x 480, so the fit in the preview is the same as kPicture.
        QCOMPARE(dialog.PictureRect, kPicture); // the same proportions as 640 x 480
        QCOMPARE(dialog.RectTracker->Bounds(), kPicture);
        QVERIFY(dialog.RectTracker->isVisible());
        // Waits up to 10 s for the first decoded picture before dragging.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.HasFrame(), 10000);

        // Shrink with the bottom-right handle, move inside the picture, then
        // drag past the right edge: the size stays, the edge stops it.
        TRectTracker* tracker = dialog.RectTracker;
        // (400, 299) is the bottom-right handle of the 402 x 301 rectangle. Dragging it by (-100,
        // -80) leaves 302 x 221 at the same corner.
        Drag(tracker, {400, 299}, {-100, -80});
        QCOMPARE(tracker->Bounds(), (TCropRect{9, 1, 302, 221}));
        // A press inside moves the rectangle to (49, 31). TCropMargins reads Up, Left, Right,
        // Down: 31-1, 49-9, 411-351, 302-252.
        Drag(tracker, {150, 100}, {40, 30});
        QCOMPARE(tracker->Bounds(), (TCropRect{49, 31, 302, 221}));
        QCOMPARE(dialog.Margins, (TCropMargins{30, 40, 60, 50}));
        QCOMPARE(dialog.spedRight->value(), 60);
        // There are only 60 pixels of room on the right, so Left stops at 411 - 302 = 109, and the
        // margins move from Right to Left.
        Drag(tracker, {150, 100}, {200, 0});
        QCOMPARE(tracker->Bounds(), (TCropRect{109, 31, 302, 221}));
        QCOMPARE(dialog.Margins, (TCropMargins{30, 100, 0, 50}));
        // Resizing past the left edge keeps the right edge.
        Drag(tracker, {1, 110}, {-300, 0}); // the left edge's handle
        // The left edge stops at the picture's left, 9. The right edge stays at 411, so the width
        // grows back to 402.
        QCOMPARE(tracker->Bounds(), (TCropRect{9, 31, 402, 221}));

        dialog.trcBrightness->setValue(300);
        // Pausing and then calling the draw tick by hand makes the output picture without waiting
        // for the timer.
        dialog.imgbtnpauseClick();
        dialog.DrawTimerTick();
        // The output picture is the source minus the source crop on each side.
        QCOMPARE(dialog.OutputBitmap.Width(),
                 320 - dialog.SourceCrop.Left - dialog.SourceCrop.Right);
        QCOMPARE(dialog.OutputBitmap.Height(), 240 - dialog.SourceCrop.Up - dialog.SourceCrop.Down);

        // Ok writes the record and stops the player.
        dialog.btnOkClick();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.Player().Playing());
        // The ViewCrop fields keep the margins in preview pixels, while the Crop fields keep them
        // in source pixels.
        QCOMPARE(record.ViewCropTop, 30);
        QCOMPARE(record.ViewCropLeft, 0);
        QCOMPARE(record.ViewCropRight, 0);
        QCOMPARE(record.ViewCropBottom, 50);
        QCOMPARE(record.CropTop, 24); // 30 * 240 / 301 = 23.9
        QCOMPARE(record.CropLeft, 0);
        QCOMPARE(record.CropRight, 0);
        QCOMPARE(record.CropBottom, 40); // 50 * 240 / 301 = 39.9
        QCOMPARE(record.Brightness, 300);
        QCOMPARE(record.Contrast, 0);
        QCOMPARE(record.Saturation, 255); // from the record
        QCOMPARE(record.Exposure, 0);
        QVERIFY(record.ProcessText); // carried through
        QVERIFY(!record.ProcessImage);
    }

    // The picture for the documentation: a longer file playing, a crop and
    // a brighter output.
    void screenshotWhilePlaying() {
        TlvFilesRecord record;
        record.SourceFile = fixtures::FixturePath("ten_seconds.mkv");
        // The record's preview margins and effects are applied when the dialog opens.
        record.ViewCropTop = 40;
        record.ViewCropBottom = 30;
        record.ViewCropLeft = 50;
        record.ViewCropRight = 20;
        record.Brightness = 330;
        record.Saturation = 300;
        TfrmCrop& dialog = ShowFor(record);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.HasFrame(), 10000);
        // Waiting for the seek bar to pass 30 shows that the file is really playing, not only that
        // it has opened.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.trcPreview->Position() > 30, 10000);
        QTest::qWait(250); // a timer tick and the layout of the new label texts
        QVERIFY(!dialog.OutputBitmap.Empty());
        // PLUMO_CROP_SCREENSHOT is the output path of the image.
        QVERIFY(dialog.grab().toImage().save(PLUMO_CROP_SCREENSHOT));
        // Cancel stops the player, so the next test starts clean.
        dialog.btnCancelClick();
    }

    void outputFollowsTheBrightnessWhilePaused() {
        TlvFilesRecord record;
        record.SourceFile = fixtures::FixturePath("pal_720x576.mkv");
        record.ViewCropTop = 20;
        record.ViewCropLeft = 30;
        TfrmCrop& dialog = ShowFor(record);
        // The preview margins from the record place the tracker relative to the fitted picture.
        QCOMPARE(dialog.RectTracker->Bounds().Top, dialog.PictureRect.Top + 20);
        QCOMPARE(dialog.RectTracker->Bounds().Left, dialog.PictureRect.Left + 30);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.HasFrame(), 10000);
        // Pausing flips the button states, and the tick below draws from the paused picture.
        dialog.imgbtnpauseClick();
        QVERIFY(dialog.PlayerPaused);
        QVERIFY(dialog.imgbtnPlay->isEnabled() && !dialog.imgbtnpause->isEnabled());

        dialog.DrawTimerTick();
        // A copy is kept, so later ticks cannot change the reference picture.
        const TBitmap neutral = dialog.OutputBitmap;
        // Only Top and Left margins were set, so only SourceCrop.Left and SourceCrop.Up reduce the
        // size.
        QCOMPARE(neutral.Width(), 720 - dialog.SourceCrop.Left);
        QCOMPARE(neutral.Height(), 576 - dialog.SourceCrop.Up);
        // The 20 preview pixels scale to an even, nonzero number of source rows.
        QVERIFY(dialog.SourceCrop.Up > 0 && dialog.SourceCrop.Up % 2 == 0);
        // The preview box keeps its colour outside the drawn picture.
        const TCropRect fit = FitRect(720, 576, TfrmCrop::kPreviewWidth, TfrmCrop::kPreviewHeight);
        // 720 x 576 is narrower than the 420 x 303 preview, so bars are left on the sides. Column
        // 0 lies in such a bar.
        QVERIFY(fit.Left > 0);
        QCOMPARE(dialog.PreviewImage().pixelColor(0, 150), QColor(166, 202, 240));

        // Setting the spin box also moves the slider, through the pair's link.
        dialog.spedtBrightness->setValue(420);
        QCOMPARE(dialog.trcBrightness->value(), 420);
        // QTRY_VERIFY polls until the draw timer has made a new output picture with the higher
        // brightness.
        QTRY_VERIFY(MeanLevel(dialog.OutputBitmap) > MeanLevel(neutral) + 20); // the timer's tick
        QVERIFY(dialog.OutputImage().pixelColor(210, 150) != QColor(166, 202, 240));

        dialog.btnCancelClick();
    }

    void cancelStoresNothing() {
        TlvFilesRecord record;
        record.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        record.Contrast = 12;
        record.ViewCropTop = 4;
        TfrmCrop& dialog = ShowFor(record);
        QCOMPARE(dialog.trcContrast->value(), 12);
        QCOMPARE(dialog.Margins.Up, 4);
        dialog.trcContrast->setValue(50);
        // The default button clears the dialog's margins, yet Cancel still writes none of this to
        // the record.
        dialog.btnDefaultClick();
        dialog.btnCancelClick();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.Player().Playing());
        QCOMPARE(record.Contrast, 12);
        QCOMPARE(record.ViewCropTop, 4);
        // 255 is the record's own brightness, left untouched, while the dialog's sliders start at
        // 256.
        QCOMPARE(record.CropTop, 0);
        QCOMPARE(record.Brightness, 255);
    }

    void fileWithoutVideoDisablesCropAndEffects() {
        TlvFilesRecord record;
        record.SourceFile = fixtures::FixturePath("tone.mp3");
        record.ViewCropTop = 10;
        record.Brightness = 100;
        TfrmCrop& dialog = ShowFor(record);
        // Audio alone still plays, so Pause is enabled.
        QVERIFY(dialog.imgbtnpause->isEnabled());
        QVERIFY(!dialog.RectTracker->isVisible());
        QVERIFY(!dialog.RectTracker->isEnabled());
        const QWidget* const disabled[] = {
            dialog.spedUp,        dialog.spedDown,    dialog.trcBrightness,  dialog.trcContrast,
            dialog.trcSaturation, dialog.trcExposure, dialog.spedtBrightness};
        for (const QWidget* w : disabled)
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // The record's ViewCropTop of 10 is not taken over when the file has no pictures.
        QCOMPARE(dialog.spedUp->value(), 0);
        dialog.DrawTimerTick(); // no pictures come
        QVERIFY(dialog.OutputBitmap.Empty());
        // Ok writes zero margins and the initial slider values, replacing the record's 10 and 100.
        dialog.btnOkClick();
        QCOMPARE(record.ViewCropTop, 0);
        QCOMPARE(record.CropTop, 0);
        QCOMPARE(record.Brightness, 256); // the sliders' initial positions
        QCOMPARE(record.Saturation, 256);
        QCOMPARE(record.Contrast, 0);
        QCOMPARE(record.Exposure, 0);
    }

    void unopenableSourceKeepsTheInitialValues() {
        TlvFilesRecord record;
        record.SourceFile = root_ + "missing.mp4";
        record.Saturation = 40;
        record.ViewCropLeft = 8;
        record.ProcessImage = true;
        TfrmCrop& dialog = ShowFor(record);
        // Nothing could be opened, so Play and Pause are both disabled.
        QVERIFY(!dialog.imgbtnPlay->isEnabled());
        QVERIFY(!dialog.imgbtnpause->isEnabled());
        QVERIFY(!dialog.RectTracker->isVisible());
        // The output area shows only the box colour.
        QCOMPARE(dialog.OutputImage().pixelColor(5, 5), QColor(166, 202, 240));
        dialog.btnOkClick();
        // Ok writes the initial values over the record's 40 and 8, yet it keeps ProcessImage as
        // true.
        QCOMPARE(record.Saturation, 256);
        QCOMPARE(record.Brightness, 256);
        QCOMPARE(record.ViewCropLeft, 0);
        QVERIFY(record.ProcessImage);
    }
};

// Creates the QApplication and runs every private slot of TestCrop as a test.
QTEST_MAIN(TestCrop)
#include "test_crop.moc"
