// The panel that shows the player's pictures.
#include "ffloader.h"
#include "videopanel.h"

#include <QtTest>

#include <thread>
#include <vector>

class TestVideoPanel : public QObject {
    Q_OBJECT

private slots:
    // Loads the engine libraries once for all the tests; if they cannot be loaded, the whole test
    // case stops.
    void initTestCase() { QVERIFY(FFLoader().LoadLibs(EngineLibraries)); }

    void picturesFromAnotherThreadArePaintedAndKept() {
        TVideoPanel panel;
        panel.resize(80, 60);
        panel.show();
        int w = 0, h = 0;
        panel.ClientSize(w, h);
        QCOMPARE(w, 80);
        QCOMPARE(h, 60);

        // A 16x16 picture of one colour (Y 81, U 90, V 240: red), shown into
        // the panel's middle.
        std::vector<uint8_t> y(16 * 16, 81), u(8 * 8, 90), v(8 * 8, 240);
        player::TYuvPicture picture;
        picture.Planes[0] = y.data();
        picture.Planes[1] = u.data();
        picture.Planes[2] = v.data();
        picture.Linesize[0] = 16;
        picture.Linesize[1] = picture.Linesize[2] = 8;
        picture.Width = picture.Height = 16;
        // The picture is handed over from another thread into the rectangle at (20, 10), sized
        // 40x40, of an 80x60 area. The check waits, because the image may be stored after
        // ShowPicture has returned.
        std::thread play([&] { panel.ShowPicture(picture, {20, 10, 40, 40}, 80, 60); });
        play.join();
        QTRY_VERIFY(!panel.CurrentImage().isNull());

        for (int i = 0; i < 2; ++i) { // painted, and painted again when exposed
            const QImage shot = panel.grab().toImage();
            // (40, 30) is the centre of the target rectangle (20 + 20, 10 + 20), so it must be
            // red. (5, 5) lies outside the rectangle and must stay black.
            const QColor inside = shot.pixelColor(40, 30);
            QVERIFY2(inside.red() > 200 && inside.green() < 60 && inside.blue() < 60,
                     qPrintable(inside.name()));
            QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::black));
        }

        // An 80x60 bitmap with a single white row at y = 30 is shown; Clear then turns the same
        // point black without waiting.
        TBitmap wave(80, 60);
        for (int x = 0; x < 80; ++x)
            wave.SetPixel(x, 30, 255, 255, 255);
        panel.ShowImage(wave);
        QTRY_COMPARE(panel.grab().toImage().pixelColor(10, 30), QColor(Qt::white));
        panel.Clear();
        QCOMPARE(panel.grab().toImage().pixelColor(10, 30), QColor(Qt::black));
    }

    void closingThePanelIsIgnored() {
        TVideoPanel panel;
        panel.show();
        // close() is refused and the panel stays visible.
        QVERIFY(!panel.close());
        QVERIFY(panel.isVisible());
    }
};

QTEST_MAIN(TestVideoPanel)
#include "test_videopanel.moc"
