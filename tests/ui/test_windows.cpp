// Every window on a real X display without a window manager (run through
// on-xvfb.sh): each opens at its designed size, as the X server reports it,
// centred over its owner and on the screen; the main window fits the
// screen, can be maximised and keeps its size and place. With PLUMO_SHOTS
// set, a picture of every window is saved there as the screen shows it.
#include "about.h"
#include "fixtures.h"
#include "frmcrop.h"
#include "frmmain.h"
#include "frmmediainfo.h"
#include "frmpreferences.h"
#include "frmprogress.h"
#include "frmsettings.h"
#include "frmtrim.h"
#include "frmwatermark.h"
#include "journey.h"
#include "mainthread.h"
#include "qtdispatcher.h"
#include "splash.h"
#include "testutil.h"
#include "uitestbase.h"
#include "videopanel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

#include <filesystem>

using journey::Click;
using journey::TModal;

namespace {

// The window's place on the screen as the X server has it, in device pixels.
QRect ServerGeometry(QWidget* window) {
    const QString info = QString::fromStdString(
        RunCommand("xwininfo -id " + std::to_string(window->winId()) + " 2>&1"));
    auto value = [&info](const char* key) {
        const QRegularExpression pattern(QString(key) + R"(:\s+(-?\d+))");
        const QRegularExpressionMatch match = pattern.match(info);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"),
            value("Height")};
}

// `r` in device pixels.
QRect DevicePixels(const QRect& r, const QWidget* window) {
    const qreal ratio = window->devicePixelRatioF();
    return {qRound(r.x() * ratio), qRound(r.y() * ratio), qRound(r.width() * ratio),
            qRound(r.height() * ratio)};
}

bool Near(int a, int b, int tolerance) {
    return std::abs(a - b) <= tolerance;
}

// Empty when `window` shows at its designed size (at least what its layout
// asks for, and the same on the server as in the toolkit), on the screen,
// and centred over `owner` when there is room for that; else what is wrong.
QString Misplaced(QWidget* window, QWidget* owner) {
    if (!QTest::qWaitForWindowExposed(window))
        return "not shown";
    QTest::qWait(100); // the server has the last configure request
    const QRect server = ServerGeometry(window);
    const QRect expected = DevicePixels(window->frameGeometry(), window);
    const QString where = QString("%1: server %2,%3 %4x%5, toolkit %6,%7 %8x%9")
                              .arg(window->objectName())
                              .arg(server.x())
                              .arg(server.y())
                              .arg(server.width())
                              .arg(server.height())
                              .arg(expected.x())
                              .arg(expected.y())
                              .arg(expected.width())
                              .arg(expected.height());
    if (!Near(server.width(), expected.width(), 2) || !Near(server.height(), expected.height(), 2))
        return "size differs, " + where;
    const QSize wanted = window->minimumSizeHint().expandedTo(window->minimumSize());
    if (window->width() < wanted.width() || window->height() < wanted.height())
        return QString("smaller than its layout allows (%1x%2), ")
                   .arg(wanted.width())
                   .arg(wanted.height()) +
               where;
    const QRect screen = window->screen()->availableGeometry();
    if (!screen.contains(window->frameGeometry()))
        return "off the screen, " + where;
    if (owner) {
        const QPoint centre = owner->frameGeometry().center();
        QRect centred = window->frameGeometry();
        centred.moveCenter(centre);
        if (screen.contains(centred) &&
            (!Near(window->frameGeometry().center().x(), centre.x(), 2) ||
             !Near(window->frameGeometry().center().y(), centre.y(), 2)))
            return "not centred over its owner, " + where;
    }
    return {};
}

// Saves what the screen shows of `window` as NAME.png in PLUMO_SHOTS.
void Shot(QWidget* window, const char* name) {
    const QString folder = qEnvironmentVariable("PLUMO_SHOTS");
    if (folder.isEmpty())
        return;
    QTest::qWait(300); // pictures and labels are drawn
    std::filesystem::create_directories(folder.toStdString());
    const QRect r = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    QVERIFY(shot.save(folder + "/" + name + ".png"));
}

} // namespace

class TestWindows : public TUiTest {
    Q_OBJECT

private:
    // Opens a menu by its button and chooses an item.
    bool Menu(const char* button, const QString& item) {
        if (!Click(Main(), button))
            return false;
        return journey::ChooseMenuItem(journey::OpenMenu(), item);
    }

    // Checks and pictures the next window of type T that a click opens.
    template <class T>
    void CheckModal(const std::function<bool()>& open, const char* name,
                    const std::function<void(T&)>& before = {}) {
        TModal<T> modal([&](T& window) {
            if (before)
                before(window);
            const QString wrong = Misplaced(&window, Main());
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
            Shot(&window, name);
        });
        JOURNEY(open());
        QVERIFY2(modal.Driven(), name);
    }

    void MakeWindow() {
        frm_ = std::make_unique<TfrmMain>(*global_);
        frm_->SetShell(&shell_);
        frm_->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm_.get()));
    }

private slots:
    void initTestCase() {
        SetMainThread();
        InstallMainThreadDispatcher(&dispatcher_);
        QVERIFY2(QGuiApplication::platformName() == "xcb", "run me through on-xvfb.sh");
    }
    void cleanupTestCase() { InstallMainThreadDispatcher(nullptr); }

    void init() {
        MakeHome();
        InstallDefaults();
        MakeWindow();
    }

    void cleanup() { RemoveHome(); }

    void everyWindowOpensAtItsDesignedSize() {
        JOURNEY(journey::Drop(Main(), "lvFIles",
                              {Fixture("ten_seconds.mkv"), Fixture("h264_aac.mp4")}));
        QString wrong = Misplaced(Main(), nullptr);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        Shot(Main(), "main-window");

        CheckModal<TfrmSettings>([this] { return Click(Main(), "btnOptions"); }, "settings-dialog");
        CheckModal<TfrmPreference>([this] { return Click(Main(), "menubtnPreference"); },
                                   "preferences-dialog");
        CheckModal<TfrmFileInfo>([this] { return Menu("btnEdit", "Video &Information"); },
                                 "information-dialog");
        CheckModal<TfrmAbout>([this] { return Menu("menubtnHelp", "&About"); }, "about-box");
        CheckModal<TfrmTrim>([this] { return Menu("btnEdit", "&Trim"); }, "trim-dialog",
                             [](TfrmTrim& trim) { QTRY_VERIFY(trim.FileDurationSec > 0); });
        CheckModal<TfrmCrop>([this] { return Menu("btnEdit", "&Crop"); }, "crop-dialog",
                             [](TfrmCrop& crop) { QTRY_VERIFY(crop.HasFrame()); });
        CheckModal<TfrmWaterMark>([this] { return Menu("btnEdit", "&Video Effect && Water Mark"); },
                                  "watermark-dialog",
                                  [](TfrmWaterMark& marks) {
                                      QTRY_VERIFY(marks.FramesShown() > 0);
                                      JOURNEY(Click(&marks, "btnAddText"));
                                  });
        CheckModal<QFileDialog>([this] { return Click(Main(), "btnAdd"); }, "add-dialog");
        CheckModal<QMessageBox>(
            [this] {
                Main()->close();
                return true;
            },
            "exit-question",
            [](QMessageBox& box) {
                // "No" afterwards: the window stays.
                box.setDefaultButton(QMessageBox::No);
            });
        QVERIFY(Main()->isVisible());

        // The progress window, while the first file converts.
        TfrmProgress* progress = frm_->Progress();
        PauseAtFirstReport();
        JOURNEY(Click(Main(), "btnStart"));
        QTRY_VERIFY_WITH_TIMEOUT(journey::Usable(progress, "btnResume"), 20000);
        wrong = Misplaced(progress, Main());
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        Shot(progress, "progress-window");
        JOURNEY(Click(progress, "btnCancel"));
        QTRY_VERIFY(journey::Usable(Main(), "btnStart"));

        // The splash: centred on the screen.
        TfrmCover cover(nullptr, "Plumo");
        cover.show();
        wrong = Misplaced(&cover, nullptr);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const QRect screen = cover.screen()->availableGeometry();
        QVERIFY(Near(cover.frameGeometry().center().x(), screen.center().x(), 2));
        Shot(&cover, "splash");
    }

    // The window and every control in it fit the screen; it grows to the
    // whole screen, the list and the picture taking the room.
    void theMainWindowFitsTheScreen() {
        JOURNEY(journey::Drop(Main(), "lvFIles", {Fixture("ten_seconds.mkv")}));
        const QRect screen = Main()->screen()->availableGeometry();
        QVERIFY2(screen.contains(Main()->frameGeometry()), qPrintable(QString("%1x%2 on %3x%4")
                                                                          .arg(Main()->width())
                                                                          .arg(Main()->height())
                                                                          .arg(screen.width())
                                                                          .arg(screen.height())));
        QVERIFY(Main()->minimumWidth() < Main()->maximumWidth()); // resizable
        auto everyControlShows = [this] {
            for (const char* name :
                 {"menubtnFile",    "btnEdit",  "menubtnHelp", "btnAdd",
                  "btnRemove",      "btnClear", "btnSettings", "menubtnPreference",
                  "menubtnWebsite", "lvFIles",  "edt1",        "imgbtn1",
                  "btnOptions",     "btnStart", "edDirectory", "btnBrowse",
                  "btnOpenFolder",  "pan1",     "imgbtnPlay",  "imgbtnMute"})
                JOURNEY(journey::Usable(Main(), name) != nullptr);
            // The bars are disabled until a file plays; they must still fit.
            for (const char* name : {"trcPreview", "trcVolume"}) {
                QWidget* bar = journey::Find(Main(), name);
                const QRect area(bar->mapTo(Main(), QPoint(0, 0)), bar->size());
                QVERIFY2(Main()->rect().contains(area), name);
            }
        };
        everyControlShows();
        // At its smallest.
        Main()->resize(Main()->minimumSize());
        QTRY_COMPARE(Main()->size(), Main()->minimumSize());
        everyControlShows();
        const QSize list = journey::Find(Main(), "lvFIles")->size();
        const QSize picture = journey::Find(Main(), "pan1")->size();
        // Maximised: without a window manager to do it, the window takes
        // the whole screen as one would make it.
        QVERIFY(Main()->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(Main()->maximumWidth() >= screen.width() &&
                Main()->maximumHeight() >= screen.height());
        Main()->setGeometry(screen);
        QTRY_COMPARE(ServerGeometry(Main()), DevicePixels(Main()->frameGeometry(), Main()));
        QTRY_COMPARE(Main()->size(), screen.size());
        everyControlShows();
        QVERIFY(journey::Find(Main(), "lvFIles")->width() > list.width());
        QVERIFY(journey::Find(Main(), "pan1")->width() > picture.width());
        QVERIFY(journey::Find(Main(), "pan1")->height() > picture.height());
    }

    // Closed and opened again, the window comes back where it was.
    void sizeAndPlaceAreRemembered() {
        const QRect screen = Main()->screen()->availableGeometry();
        const QRect place(screen.x() + 40, screen.y() + 30, Main()->minimumWidth() + 20,
                          Main()->minimumHeight() + 10);
        Main()->setGeometry(place);
        QTRY_COMPARE(Main()->geometry(), place);
        TModal<QMessageBox> yes([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        QVERIFY(Main()->close());
        frm_.reset();
        MakeWindow();
        QTRY_COMPARE(Main()->geometry(), place);
        const QString wrong = Misplaced(Main(), nullptr);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

QTEST_MAIN(TestWindows)
#include "test_windows.moc"
