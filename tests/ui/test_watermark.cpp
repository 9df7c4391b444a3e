// The watermark dialog offscreen, playing the media fixtures with SDL's
// dummy drivers: new layers and their time ranges, the order of the list,
// storing and reloading the job's layers, the image file dialog, text
// backgrounds, unreadable images, and the layered view itself.
#include "fixtures.h"
#include "frmwatermark.h"
#include "globalobject.h"
#include "layerview.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "testutil.h"
#include "trackbar.h"
#include "uitestbase.h"

#include <QtTest>

#include <filesystem>
#include <fstream>

namespace {

// A small picture file for image layers.
std::string WriteImage(const std::string& path, QColor colour, QSize size = QSize(24, 16)) {
    // The picture is always written in BMP format, whatever the extension. An empty return means
    // saving failed, so callers check for empty.
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    if (!image.save(QString::fromStdString(path), "BMP"))
        return std::string();
    return path;
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    // Moves carry no triggering button; press and release carry the left one. held gives the
    // buttons down after the event, so a release passes Qt::NoButton. sendEvent delivers the event
    // at once, before it returns.
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class TestWatermark : public TUiTest {
    Q_OBJECT

private:
    std::unique_ptr<TfrmWaterMark> NewDialog() {
        // ChooseImageFile returns an empty name by default, which stands for a cancelled file
        // dialog, so no test opens a real file dialog.
        auto dialog = std::make_unique<TfrmWaterMark>(*global_, messages_, shell_);
        dialog->ChooseImageFile = [] { return std::string(); };
        return dialog;
    }
    // Opens `job` and waits for the first picture.
    std::unique_ptr<TfrmWaterMark> Open(TlvFilesRecord& job) {
        auto dialog = NewDialog();
        dialog->Start(job);
        dialog->show();
        // QTRY macros return from the enclosing function when they fail. Wrapping the wait in a
        // void lambda lets that return compile inside a function that returns a pointer. The wait
        // allows up to 10 s for the first frame to be shown.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(dialog->FramesShown() > 0, 10000); }();
        return dialog;
    }
    // Stops the pictures coming from the player, so that a test can hand
    // frames over itself.
    static void DetachHook(TfrmWaterMark& dialog) {
        // With Hook off and playback paused, the short wait and the event processing let frames
        // already on their way be handled. Frames handed over by the test then are not
        // overwritten.
        dialog.Player().Hook = false;
        dialog.imgbtnPauseClick();
        QTest::qWait(100);
        QCoreApplication::processEvents();
    }

private slots:
    // Installs the dispatcher once for the whole test case; it is removed only after the last
    // test.
    void initTestCase() { InstallDispatcher(); }
    void cleanupTestCase() { RemoveDispatcher(); }

    void init() { MakeHome(); }
    void cleanup() { RemoveHome(); }

    void newTextLayerCoversTheWholeTruncatedDuration() {
        // A source that cannot be played says why; the player events are
        // then driven by hand with a duration of 7.8 s.
        TlvFilesRecord job;
        // The file does not exist, so Start shows exactly one "Cannot play" warning, and the layer
        // controls stay disabled until a layer exists.
        job.SourceFile = root_ + "missing.mp4";
        auto dialog = NewDialog();
        dialog->Start(job);
        dialog->show();
        QCOMPARE(messages_.shown.size(), size_t{1});
        QVERIFY(QString::fromStdString(messages_.shown[0]).startsWith("Warning: Cannot play"));
        QVERIFY(!dialog->trcTextHoriz->isEnabled());
        int32_t w = 0, h = 0;
        // 7.8 s is shown as "0:00:08" in the PTS label, while the range bar's maximum is 7, the
        // whole seconds. The position sliders reach up to the frame's width and height.
        dialog->PlayerFileOpen(7800000, 320, 240, w, h);
        QCOMPARE(w, 592);
        QCOMPARE(h, 427);
        QCOMPARE(dialog->lblPTS->text(), QString("0:00:08"));
        QCOMPARE(dialog->trcRange->Maximum(), 7);
        QCOMPARE(dialog->trcTextHoriz->maximum(), 320);
        QCOMPARE(dialog->trcTextVert->maximum(), 240);

        // A new text layer spans the whole range, 0 to 7, becomes selected and opens the in-place
        // editor.
        dialog->btnAddTextClick();
        QCOMPARE(dialog->RowCount(), 1);
        const TWmItemRec& rec = dialog->Row(0)->Rec;
        QCOMPARE(rec.StartTime, 0);
        QCOMPARE(rec.EndTime, 7);
        QCOMPARE(dialog->edtEnd->text(), QString("0:00:07"));
        QCOMPARE(dialog->SelectedLayer, rec.Layer);
        QVERIFY(dialog->layerEditor->isVisible()); // the in-place editor is open on it
        QVERIFY(dialog->trcTextHoriz->isEnabled() && dialog->skFontCmb->isEnabled());
        // Centred on the frame (the view shows all of it), with the defaults.
        const QRectF place = rec.Layer->Location();
        // Centred within a pixel of (160, 120), half of 320x240.
        QVERIFY(std::abs(place.center().x() - 160) <= 1);
        QVERIFY(std::abs(place.center().y() - 120) <= 1);
        QCOMPARE(rec.Font.Size, 26);
        QCOMPARE(rec.Font.Color, 0xFF0000u);
        QCOMPARE(rec.BackColor, 0x008000u);
        QVERIFY(rec.HasBackColor);
        QCOMPARE(rec.Layer->MasterAlpha(), 125);
        QCOMPARE(dialog->edtTextHoriz->text(), QString::number(std::lround(place.left())));

        // Typing in the editor renames the row and redraws the layer.
        const double before = place.width();
        // Typing renames the row and redraws the layer wider, while keeping its top-left corner,
        // so the text grows to the right.
        dialog->layerEditor->setText("A much longer watermark text");
        QCOMPARE(dialog->Row(0)->text(), QString("A much longer watermark text"));
        QVERIFY(rec.Layer->Location().width() > before);
        QCOMPARE(rec.Layer->Location().topLeft(), place.topLeft());
    }

    // A layer is visible when the frame's whole second lies within StartTime..EndTime, both ends
    // included. 9.9 s is second 9 and shows; 10.0 s is second 10 and hides; going back to 9.0 s
    // shows the layer again.
    void layersFollowTheSecondOfEachFrame() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("ten_seconds.mkv");
        TWmRec layer;
        layer.Text = "until nine";
        layer.TextWidth = 80;
        layer.TextHeight = 20;
        layer.StartTime = 0;
        layer.EndTime = 9;
        job.WaterMarks.push_back(layer);
        auto dialog = Open(job);
        DetachHook(*dialog);
        TBitmapLayer* shown = dialog->Row(0)->Rec.Layer;
        const TBitmap frame(320, 240);
        struct {
            int64_t pts;
            bool visible;
        } const cases[] = {{0, true}, {9900000, true}, {10000000, false}, {9000000, true}};
        for (const auto& c : cases) {
            dialog->ShowFrame(frame, c.pts);
            QVERIFY2(shown->Visible() == c.visible, qPrintable(QString::number(c.pts)));
        }
        // A start moved past the current second hides the layer at the next
        // frame.
        dialog->lsboxClick(0);
        for (int i = 0; i < 6; ++i)
            dialog->btnStartUpStartUpClick();
        QCOMPARE(dialog->Row(0)->Rec.StartTime, 6);
        QCOMPARE(dialog->edtStart->text(), QString("0:00:06"));
        dialog->ShowFrame(frame, 5500000);
        QVERIFY(!shown->Visible());
        // The lower thumb stays a second below the upper one.
        for (int i = 0; i < 5; ++i)
            dialog->btnStartUpStartUpClick();
        QCOMPARE(dialog->Row(0)->Rec.StartTime, 8);
        QCOMPARE(dialog->Row(0)->Rec.EndTime, 9);
        // The crop area is drawn on the frame in green.
        job.CropLeft = 20;
        dialog->ShowFrame(frame, 0);
        const QImage picture = dialog->ImgView->Bitmap();
        QCOMPARE(picture.pixelColor(20, 100), QColor(0, 128, 0));
        QCOMPARE(picture.pixelColor(10, 100), QColor(0, 0, 0));
    }

    void upDownAtTheEndsAndAfterDelete() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        auto dialog = Open(job);
        for (int i = 0; i < 3; ++i) {
            dialog->btnAddTextClick();
            dialog->layerEditor->setText(QString("layer %1").arg(i));
        }
        // Lists the row texts in order, adding "misplaced" wherever a layer's drawing index
        // differs from its row, so a single comparison checks both the list and the stacking
        // order.
        auto texts = [&] {
            QStringList rows;
            for (int i = 0; i < dialog->RowCount(); ++i) {
                rows << dialog->Row(i)->text();
                // The drawing order follows the list.
                if (dialog->Row(i)->Rec.Layer->Index() != i)
                    rows << "misplaced";
            }
            return rows.join(",");
        };
        QCOMPARE(texts(), QString("layer 0,layer 1,layer 2"));
        // The last added row is current, so Down has nowhere to go; likewise Up on row 0.
        dialog->btnDownClick(); // the last row
        QCOMPARE(texts(), QString("layer 0,layer 1,layer 2"));
        dialog->lsboxClick(0);
        dialog->btnUpClick(); // the first row
        QCOMPARE(texts(), QString("layer 0,layer 1,layer 2"));
        // Moving a row moves the selection with it: row 0 goes down to 1 and stays current.
        dialog->btnDownClick();
        QCOMPARE(texts(), QString("layer 1,layer 0,layer 2"));
        QCOMPARE(dialog->lsbox->currentRow(), 1);
        dialog->btnUpClick();
        QCOMPARE(texts(), QString("layer 0,layer 1,layer 2"));

        dialog->lsboxClick(1);
        // After a delete, row 0 becomes current, but no layer is selected in the dialog or the
        // view, and Up or Down then change nothing.
        dialog->btnDeleteClick();
        QCOMPARE(texts(), QString("layer 0,layer 2"));
        QCOMPARE(dialog->ImgView->LayerCount(), 2);
        QCOMPARE(dialog->lsbox->currentRow(), 0);
        QVERIFY(dialog->SelectedLayer == nullptr);
        QVERIFY(dialog->ImgView->Selected() == nullptr);
        dialog->btnDownClick();
        dialog->btnUpClick();
        QCOMPARE(texts(), QString("layer 0,layer 2"));
        // Deleting the first row makes the new first row current; the last
        // one leaves the layer controls off.
        dialog->btnDeleteClick();
        QCOMPARE(texts(), QString("layer 2"));
        QCOMPARE(dialog->lsbox->currentRow(), 0);
        QVERIFY(dialog->trcTextHoriz->isEnabled());
        dialog->btnDeleteClick();
        QCOMPARE(dialog->RowCount(), 0);
        QCOMPARE(dialog->ImgView->LayerCount(), 0);
        QVERIFY(!dialog->trcTextHoriz->isEnabled() && !dialog->trcRange->isEnabled());
        dialog->btnCancelClick();
    }

    void okStoresTheLayersAndReopeningShowsThem() {
        const std::string image = WriteImage(root_ + "logo.bmp", QColor(200, 30, 30));
        QVERIFY(!image.empty());
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        // Three stored records, of which only two will remain, show that OK replaces the stored
        // list rather than overwriting records in place.
        job.WaterMarks.resize(3); // one more than will be stored
        job.WaterMarks[0].Text = "old";
        {
            auto dialog = Open(job);
            // Open loaded the three stored rows; start afresh.
            while (dialog->RowCount() > 0)
                dialog->btnDeleteClick();
            // Bold and size 30 are set before adding, and the new text layer takes them.
            dialog->skChkBold->setChecked(true);
            dialog->skFontSizeCmb->setCurrentIndex(dialog->skFontSizeCmb->findText("30"));
            dialog->btnAddTextClick();
            dialog->layerEditor->setText("Plumo");
            dialog->trcTextHoriz->setValue(40);
            dialog->trcTextVert->setValue(30);
            dialog->trcTextTran->setValue(200);
            // setChecked does not emit clicked, so the click handler is called by hand.
            dialog->rbTransparent->setChecked(true);
            dialog->rbTransparentClick();
            // Lowers the end of the text row from 2 to 1. The image row added afterwards keeps an
            // end of 2, and its StartUp click raises its start to 1.
            dialog->btnStartUpEndDownClick();
            dialog->ChooseImageFile = [&] { return image; };
            // The image row takes the opacity slider's value, still at 200, and the picture's own
            // 24x16 size.
            dialog->btnAddImageClick();
            QCOMPARE(dialog->RowCount(), 2);
            QVERIFY(!dialog->skFontCmb->isEnabled()); // an image row
            dialog->trcTextHoriz->setValue(100);
            dialog->trcTextVert->setValue(50);
            dialog->btnStartUpStartUpClick();
            dialog->btnOkClick();
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            QVERIFY(!dialog->Player().Playing());
        }
        QCOMPARE(job.WaterMarks.size(), size_t{2});
        const TWmRec& text = job.WaterMarks[0];
        QCOMPARE(text.LayerKind, 0);
        QCOMPARE(text.Text, std::string("Plumo"));
        QCOMPARE(text.TextLeft, 40);
        QCOMPARE(text.TextTop, 30);
        QVERIFY(text.TextWidth > 0 && text.TextHeight > 0);
        QCOMPARE(text.TextOpacity, 200);
        QVERIFY(text.Font.Bold && !text.Font.Italic);
        QCOMPARE(text.Font.Size, 30);
        QVERIFY(!text.HasBackColor);
        QCOMPARE(text.StartTime, 0);
        QCOMPARE(text.EndTime, 1); // the 2 s file, one second less
        const TWmRec& picture = job.WaterMarks[1];
        QCOMPARE(picture.LayerKind, 1);
        QCOMPARE(picture.ImageFile, image);
        QCOMPARE(picture.ImageLeft, 100);
        QCOMPARE(picture.ImageTop, 50);
        QCOMPARE(picture.ImageWidth, 24);
        QCOMPARE(picture.ImageHeight, 16);
        QCOMPARE(picture.ImageOpacity, 200);
        QCOMPARE(picture.StartTime, 1);
        QCOMPARE(picture.EndTime, 2);
        // The stored record was replaced whole, so the old "old" text does not survive in the
        // image record.
        QVERIFY(picture.Text.empty()); // nothing left over from the old record

        // On reopening, the last row is current and the controls show its values: left 100, range
        // start 1, end "0:00:02". The background choice is disabled for an image row.
        auto dialog = Open(job);
        QCOMPARE(dialog->RowCount(), 2);
        QCOMPARE(dialog->lsbox->currentRow(), 1);
        QCOMPARE(dialog->SelectedLayer, dialog->Row(1)->Rec.Layer);
        QCOMPARE(dialog->Row(0)->text(), QString("Plumo"));
        QCOMPARE(dialog->Row(0)->Rec.Layer->Location(),
                 QRectF(40, 30, text.TextWidth, text.TextHeight));
        QCOMPARE(dialog->Row(0)->Rec.Layer->MasterAlpha(), 200);
        QCOMPARE(dialog->Row(1)->Rec.Layer->Location(), QRectF(100, 50, 24, 16));
        QCOMPARE(dialog->Row(1)->Rec.Layer->MasterAlpha(), 200);
        QCOMPARE(dialog->trcTextHoriz->value(), 100);
        QCOMPARE(dialog->trcRange->Position(), 1);
        QCOMPARE(dialog->edtEnd->text(), QString("0:00:02"));
        QVERIFY(dialog->trcTextHoriz->isEnabled() && dialog->trcRange->isEnabled());
        QVERIFY(!dialog->rbBackColor->isEnabled()); // the image row is current
        dialog->lsboxClick(0);
        // Selecting the text row restores its transparent background and bold font, and the
        // background colour box stays disabled while the background is transparent.
        QVERIFY(dialog->rbTransparent->isChecked() && dialog->skChkBold->isChecked());
        QVERIFY(!dialog->skColorBoxbackground->isEnabled());
        // Cancel keeps the stored layers as they were.
        dialog->trcTextHoriz->setValue(5);
        dialog->btnDeleteClick();
        dialog->btnCancelClick();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(job.WaterMarks.size(), size_t{2});
        QCOMPARE(job.WaterMarks[0].TextLeft, 40);
    }

    void anEmptyTextRowReopens() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        // A record with no text and zero size still gives a row and a selected layer. Rebuilding
        // draws nothing and keeps the layer at zero size instead of removing it. OK then stores
        // the record with its range unchanged.
        TWmRec empty; // no text, no size
        empty.StartTime = 0;
        empty.EndTime = 1;
        job.WaterMarks.push_back(empty);
        auto dialog = Open(job);
        QCOMPARE(dialog->RowCount(), 1);
        QCOMPARE(dialog->Row(0)->text(), QString());
        QVERIFY(dialog->SelectedLayer != nullptr);
        dialog->RebuildTextLayer(); // nothing to draw: the layer stays
        QCOMPARE(dialog->SelectedLayer->Location(), QRectF(0, 0, 0, 0));
        dialog->btnOkClick();
        QCOMPARE(job.WaterMarks.size(), size_t{1});
        QCOMPARE(job.WaterMarks[0].Text, std::string());
        QCOMPARE(job.WaterMarks[0].EndTime, 1);
    }

    void cancellingTheImageDialogChangesNothing() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        auto dialog = Open(job);
        dialog->btnAddTextClick();
        bool asked = false;
        // An empty name means the dialog was cancelled: no row, no layer, no message. Hook stays
        // on, so the preview keeps delivering frames.
        dialog->ChooseImageFile = [&] {
            asked = true;
            return std::string();
        };
        dialog->btnAddImageClick();
        QVERIFY(asked);
        QCOMPARE(dialog->RowCount(), 1);
        QCOMPARE(dialog->ImgView->LayerCount(), 1);
        QVERIFY(dialog->Player().Hook.load());
        QVERIFY(messages_.shown.empty());
        // The preview goes on.
        const int frames = dialog->FramesShown();
        QTRY_VERIFY(dialog->FramesShown() > frames);
        dialog->btnCancelClick();
        // Cancel stores nothing, not even the text row added before.
        QVERIFY(job.WaterMarks.empty());
    }

    void transparentThenBackgroundKeepsTheCorner() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        auto dialog = Open(job);
        dialog->btnAddTextClick();
        dialog->trcTextHoriz->setValue(50);
        dialog->trcTextVert->setValue(40);
        TBitmapLayer* layer = dialog->SelectedLayer;
        auto opaquePixels = [&] {
            const QImage image = layer->Bitmap();
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    opaque += qAlpha(image.pixel(x, y)) == 255;
            return std::pair(opaque, image.width() * image.height());
        };
        // With the default background, every pixel of the layer is opaque, and the corner is green
        // (0, 128, 0), stored as 0x008000.
        auto [filled, all] = opaquePixels();
        QCOMPARE(filled, all);
        QCOMPARE(layer->Bitmap().pixelColor(0, 0), QColor(0, 128, 0));

        dialog->rbTransparent->setChecked(true);
        dialog->rbTransparentClick();
        QVERIFY(!dialog->Row(0)->Rec.HasBackColor);
        QVERIFY(!dialog->skColorBoxbackground->isEnabled());
        QCOMPARE(layer->Location().topLeft(), QPointF(50, 40));
        // A transparent background leaves only the letters opaque, fewer than half the pixels.
        // Neither change of background moves the layer.
        auto [letters, all2] = opaquePixels();
        QVERIFY(letters > 0 && letters < all2 / 2);

        dialog->rbBackColor->setChecked(true);
        dialog->rbBackColorClick();
        QVERIFY(dialog->Row(0)->Rec.HasBackColor);
        QVERIFY(dialog->skColorBoxbackground->isEnabled());
        QCOMPARE(layer->Location().topLeft(), QPointF(50, 40));
        QCOMPARE(opaquePixels().first, opaquePixels().second);
        // A new background colour redraws at the same place too.
        dialog->skColorBoxbackground->setCurrentIndex(
            dialog->skColorBoxbackground->findText("Red"));
        // Choosing Red gives the pixel (255, 0, 0), but the stored value is 0x0000FF: red sits in
        // the low byte of the stored colour.
        QCOMPARE(layer->Bitmap().pixelColor(0, 0), QColor(255, 0, 0));
        QCOMPARE(dialog->Row(0)->Rec.BackColor, 0x0000FFu);
        QCOMPARE(layer->Location().topLeft(), QPointF(50, 40));
        dialog->btnCancelClick();
    }

    void unreadableImagesGiveAnErrorAndNoRow() {
        const std::string bad = root_ + "broken.bmp";
        std::ofstream(bad) << "not a picture";
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        auto dialog = Open(job);
        dialog->ChooseImageFile = [&] { return bad; };
        // The unreadable file gives no row and no layer, and exactly one warning with the quoted
        // path and a full stop. Hook stays on.
        dialog->btnAddImageClick();
        QCOMPARE(dialog->RowCount(), 0);
        QCOMPARE(dialog->ImgView->LayerCount(), 0);
        QCOMPARE(messages_.shown,
                 std::vector<std::string>{"Warning: Cannot read the image file \"" + bad + "\"."});
        QVERIFY(dialog->Player().Hook.load());
        dialog->btnCancelClick();

        // A stored layer whose image went bad is left out on opening.
        messages_.shown.clear();
        // A stored image record that can no longer be read is left out when the dialog opens. The
        // text record after it still gets its row, and one message names the file.
        TWmRec stored;
        stored.LayerKind = 1;
        stored.ImageFile = bad;
        TWmRec text;
        text.Text = "kept";
        text.TextWidth = 40;
        text.TextHeight = 16;
        job.WaterMarks = {stored, text};
        auto reopened = Open(job);
        QCOMPARE(reopened->RowCount(), 1);
        QCOMPARE(reopened->Row(0)->text(), QString("kept"));
        QCOMPARE(reopened->ImgView->LayerCount(), 1);
        QCOMPARE(messages_.shown.size(), size_t{1});
        QVERIFY(QString::fromStdString(messages_.shown[0]).contains("broken.bmp"));
        reopened->btnCancelClick();
    }

    void clickingAndDraggingLayersInTheView() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        auto dialog = Open(job);
        DetachHook(*dialog);
        // The first layer is moved to (10, 10). The second one is centred and selected, so the
        // press below has to change the selection.
        dialog->btnAddTextClick();
        dialog->trcTextHoriz->setValue(10);
        dialog->trcTextVert->setValue(10);
        dialog->btnAddTextClick(); // centred, selected
        TBitmapLayer* first = dialog->Row(0)->Rec.Layer;
        TLayerView* view = dialog->ImgView;
        QCOMPARE(view->Selected(), dialog->Row(1)->Rec.Layer);
        // A press on the first layer selects it and its row.
        const QPoint inside = view->mapFromScene(first->Location().topLeft() + QPointF(4, 4));
        SendMouse(view->viewport(), QEvent::MouseButtonPress, inside, Qt::LeftButton);
        QCOMPARE(dialog->lsbox->currentRow(), 0);
        QCOMPARE(dialog->SelectedLayer, first);
        QCOMPARE(view->Selected(), first);
        QVERIFY(view->Dragging());
        // Dragging moves it (scaled with the view) and the sliders follow.
        const double scale = view->transform().m11();
        const QPoint to = inside + QPoint(qRound(30 * scale), qRound(20 * scale));
        SendMouse(view->viewport(), QEvent::MouseMove, to, Qt::LeftButton);
        SendMouse(view->viewport(), QEvent::MouseButtonRelease, to, Qt::NoButton);
        QVERIFY(!view->Dragging());
        QVERIFY(std::abs(first->Location().left() - 40) <= 1);
        QVERIFY(std::abs(first->Location().top() - 30) <= 1);
        QCOMPARE(dialog->trcTextHoriz->value(),
                 static_cast<int>(std::lround(first->Location().left())));
        QCOMPARE(dialog->trcTextVert->value(),
                 static_cast<int>(std::lround(first->Location().top())));
        // A press on empty picture selects nothing new.
        SendMouse(view->viewport(), QEvent::MouseButtonPress, view->mapFromScene(QPointF(300, 230)),
                  Qt::LeftButton);
        QCOMPARE(view->Selected(), first);
        dialog->btnCancelClick();
    }

    void layerViewDrawsACheckerboardAndStacksLayers() {
        TLayerView view;
        view.resize(200, 100);
        view.show();
        const QImage empty = view.viewport()->grab().toImage();
        // The empty view shows a checkerboard of white and grey (204) squares; the four sample
        // points alternate between the two.
        QCOMPARE(empty.pixelColor(2, 2), QColor(255, 255, 255));
        QCOMPARE(empty.pixelColor(15, 2), QColor(204, 204, 204));
        QCOMPARE(empty.pixelColor(2, 15), QColor(204, 204, 204));
        QCOMPARE(empty.pixelColor(15, 15), QColor(255, 255, 255));

        QImage frame(100, 50, QImage::Format_RGB888);
        frame.fill(Qt::black);
        // A 100x50 bitmap in a 200x100 view is scaled by 2, so the scene point (50, 40) maps to
        // the viewport point (100, 80).
        view.SetBitmap(frame); // scaled by 2 to fill the view
        TBitmapLayer* red = view.AddLayer();
        QImage redImage(10, 10, QImage::Format_RGB888);
        redImage.fill(Qt::red);
        red->SetBitmap(redImage);
        red->SetLocation(QRectF(10, 10, 20, 20));
        // Layers added later are stacked above earlier ones: at (25, 25) blue covers red, both for
        // LayerAt and in the painted pixel.
        TBitmapLayer* blue = view.AddLayer();
        QImage blueImage(10, 10, QImage::Format_RGB888);
        blueImage.fill(Qt::blue);
        blue->SetBitmap(blueImage);
        blue->SetLocation(QRectF(20, 20, 20, 20));
        QCOMPARE(view.LayerAt(QPointF(25, 25)), blue);
        const QPoint overlap = view.mapFromScene(QPointF(25, 25));
        QCOMPARE(view.viewport()->grab().toImage().pixelColor(overlap), QColor(0, 0, 255));
        // SetIndex(1) raises red above blue. A master alpha of 0 makes it unseen in the picture,
        // and SetVisible(false) makes LayerAt skip it.
        red->SetIndex(1);
        QCOMPARE(view.LayerAt(QPointF(25, 25)), red);
        QCOMPARE(view.viewport()->grab().toImage().pixelColor(overlap), QColor(255, 0, 0));
        red->SetMasterAlpha(0);
        QCOMPARE(view.viewport()->grab().toImage().pixelColor(overlap), QColor(0, 0, 255));
        red->SetVisible(false);
        QCOMPARE(view.LayerAt(QPointF(25, 25)), blue);
        // The picture is stretched to the view: bitmap (50, 40) lies at (100, 80).
        QCOMPARE(view.mapFromScene(QPointF(50, 40)), QPoint(100, 80));
    }

    void screenshotWithATextLayer() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("pal_720x576.mkv");
        // With 40 pixels cropped on each side, the view's bitmap still has the full 720x576 frame
        // size.
        job.CropLeft = job.CropRight = 40;
        auto dialog = Open(job);
        dialog->btnAddTextClick();
        dialog->layerEditor->setText("Plumo watermark");
        // Focus moves away from the in-place editor before the check and the screenshot.
        dialog->lsbox->setFocus();
        QTRY_VERIFY(dialog->FramesShown() > 10);
        // The picture arrived: the view's bitmap is the frame, not black.
        const QImage picture = dialog->ImgView->Bitmap();
        QCOMPARE(picture.size(), QSize(720, 576));
        int lit = 0;
        // Every 16th pixel in both directions is sampled, and a sample counts as lit when its grey
        // level is above 40. More than 100 lit samples means the picture really arrived.
        for (int y = 0; y < picture.height(); y += 16)
            for (int x = 0; x < picture.width(); x += 16)
                lit += qGray(picture.pixel(x, y)) > 40;
        QVERIFY2(lit > 100, qPrintable(QString::number(lit)));
        QVERIFY(dialog->grab().save(PLUMO_WATERMARK_SCREENSHOT));
        dialog->btnCancelClick();
    }

    void pressingTheSliderSeeksAndKeepsPlayOrPause() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("ten_seconds.mkv");
        auto dialog = Open(job);
        TTrackBar* bar = dialog->trcPreview;
        // The 10 s file gives a bar of 0 to 10. A press seeks at once to the position under the
        // mouse, and playback is paused while seeking.
        QCOMPARE(bar->Maximum(), 10);
        const QPoint middle(bar->width() / 2, 5);
        QTest::mousePress(bar, Qt::LeftButton, {}, middle);
        QVERIFY(dialog->Seeking);
        QVERIFY(dialog->Player().Paused()); // while the picture is sought
        QCOMPARE(bar->Position(), bar->PositionAt(middle.x()));
        // Releasing ends the seek and resumes playing, since the dialog was playing before. The
        // time comparison uses text, which works because the H:MM:SS format has a fixed width.
        QTest::mouseRelease(bar, Qt::LeftButton, {}, middle);
        QTRY_VERIFY(!dialog->Seeking);
        QVERIFY(!dialog->Player().Paused());
        QTRY_VERIFY(dialog->lblTime->text() >= QString("0:00:04"));
        // Paused before, paused after.
        dialog->imgbtnPauseClick();
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!dialog->Seeking);
        QVERIFY(dialog->Player().Paused());
        QVERIFY(dialog->imgbtnPlay->isEnabled() && !dialog->imgbtnpause->isEnabled());
        dialog->btnCancelClick();
    }

    void theEndOfTheFileKeepsTheLastPictureUntilPlay() {
        TlvFilesRecord job;
        job.SourceFile = fixtures::FixturePath("h264_aac.mp4");
        auto dialog = Open(job);
        // While playing, only Pause is enabled. At the end of the 2 s file (waited for up to 10
        // s), the dialog is paused, rewound to 0, and Play is enabled while the bar is disabled.
        QVERIFY(!dialog->imgbtnPlay->isEnabled() && dialog->imgbtnpause->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->imgbtnPlay->isEnabled(), 10000);
        QVERIFY(!dialog->imgbtnpause->isEnabled());
        QVERIFY(!dialog->trcPreview->isEnabled());
        QCOMPARE(dialog->trcPreview->Position(), 0);
        QVERIFY(dialog->Player().Paused());
        // The rewind to the start does not replace the picture on show.
        const int shown = dialog->FramesShown();
        QTest::qWait(300);
        QCOMPARE(dialog->FramesShown(), shown);
        dialog->imgbtnPlayClick();
        QVERIFY(!dialog->Player().Paused());
        QTRY_VERIFY(dialog->FramesShown() > shown);
        dialog->btnCancelClick();
        // Cancel also stops the player.
        QVERIFY(!dialog->Player().Playing());
    }

    void helpOpensTheWatermarkPage() {
        TlvFilesRecord job;
        job.SourceFile = root_ + "missing.mp4";
        auto dialog = NewDialog();
        dialog->Start(job);
        dialog->btnHelpClick();
        // The manual shipped with the program, at its watermark part.
        QCOMPARE(shell_.opened,
                 std::vector<std::string>{global_->HelpUrl() + "#video-effect-water-mark"});
        const std::string manual = global_->HelpUrl().substr(std::string("file://").size());
        QVERIFY(ReadFileBytes(manual).find("id=\"video-effect-water-mark\"") != std::string::npos);
    }
};

QTEST_MAIN(TestWatermark)
#include "test_watermark.moc"
