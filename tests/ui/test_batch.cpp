// A real batch through the main window and the progress window, offscreen:
// three checked rows out of five, pause and resume, the end of the batch,
// a job edited in the trim, crop and watermark dialogs, and cancelling.
#include "batchrun.h"
#include "desktopnotifier.h"
#include "effects.h"
#include "ffapi.h"
#include "ffloader.h"
#include "fixtures.h"
#include "frmcrop.h"
#include "frmmain.h"
#include "frmprogress.h"
#include "frmtrim.h"
#include "frmwatermark.h"
#include "joblistfile.h"
#include "mainthread.h"
#include "probe.h"
#include "qtdispatcher.h"
#include "testutil.h"
#include "uitestbase.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QtTest>

#include <signal.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace {

// Mean luma of a box in each decoded picture of the first video stream,
// with the picture's time in microseconds. Empty when the file cannot be
// decoded.
std::vector<std::pair<int64_t, double>> BoxLuma(const std::string& file, QRect box) {
    std::vector<std::pair<int64_t, double>> result;
    int index = -1; // the first video stream
    fixtures::DecodeVisitor visit;
    visit.stream = [&index](const AVStream& stream) {
        if (index < 0 && stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = stream.index;
    };
    visit.frame = [&](const AVStream& stream, const AVFrame& frame) {
        if (stream.index != index)
            return;
        double sum = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                sum += frame.data[0][y * frame.linesize[0] + x];
        const int64_t us =
            av::av_rescale_q(frame.best_effort_timestamp, stream.time_base, AVRational{1, 1000000});
        result.emplace_back(us, sum / (box.width() * box.height()));
    };
    if (!fixtures::DecodeFile(file, false, visit).empty())
        result.clear();
    return result;
}

// One picture of `file` at `seconds`, decoded by the independent ffmpeg tool
// as a 24-bit bitmap of `width` x `height`; empty when it cannot be read.
TBitmap PictureAt(const std::string& file, double seconds, int width, int height) {
    const std::string raw =
        RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i " +
                   ShellQuote(file) + " -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
    if (raw.size() != static_cast<size_t>(width) * height * 3)
        return TBitmap();
    TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        memcpy(bitmap.ScanLine(y), raw.data() + static_cast<size_t>(y) * width * 3, width * 3);
    return bitmap;
}

// Mean of |a - b| over the bytes of a box of two bitmaps, with the box of
// `b` starting at (bx, by).
double MeanDifference(const TBitmap& a, QRect box, const TBitmap& b, int bx, int by) {
    double sum = 0;
    for (int y = 0; y < box.height(); ++y)
        for (int x = 0; x < box.width() * 3; ++x)
            sum += std::abs(a.ScanLine(box.top() + y)[box.left() * 3 + x] -
                            b.ScanLine(by + y)[bx * 3 + x]);
    return sum / (box.width() * box.height() * 3);
}

// Opens a modal window with `open` and, once it shows, hands it to `drive`;
// whatever `drive` leaves open is closed, so a failed check never hangs.
// The window is looked for by a timer: `open` may run event loops of its
// own before the window shows.
template <class T>
bool DriveModal(const std::function<void()>& open, const std::function<void(T&)>& drive) {
    bool driven = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        if (T* window = qobject_cast<T*>(dialog)) {
            driven = true;
            drive(*window);
        }
        if (dialog->isVisible())
            dialog->reject();
    });
    poll.start();
    open();
    poll.stop();
    return driven;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A session bus of the test's own (dbus-daemon), ended with the object.
class TPrivateBus {
public:
    TPrivateBus() {
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
            return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~TPrivateBus() {
        for (const QString& name : names_)
            QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    // A new connection to the bus, named `name`.
    QDBusConnection Connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }
    bool Running() const { return !address_.isEmpty(); }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// The desktop's notification service as the test plays it: records every
// notification and answers with its number.
class TFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct TShown {
        QString app, summary, body;
        QStringList actions;
    };
    std::vector<TShown> shown;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap&, int) {
        shown.push_back({app, summary, body, actions});
        return static_cast<uint>(shown.size());
    }
};
} // namespace

class TestBatch : public TUiTest {
    Q_OBJECT

private:
    void AddFixtures(const std::vector<std::string>& names) {
        QStringList paths;
        for (const std::string& name : names)
            paths << QString::fromStdString(fixtures::FixturePath(name));
        frm_->AddPaths(paths, false);
        QCOMPARE(frm_->Jobs().Count(), static_cast<int>(names.size()));
    }

private slots:
    void initTestCase() { InstallDispatcher(); }
    void cleanupTestCase() { RemoveDispatcher(); }

    void init() { MakeMainWithDefaults(); }

    void cleanup() { RemoveHome(); }

    void noCheckedRowWarnsAndStartsNothing() {
        AddFixtures({"h264_aac.mp4"});
        frm_->Jobs().Row(0).Checked = false;
        frm_->btnStartClick();
        QCOMPARE(messages_.shown.back(),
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

    void aTextLayerShowsOnlyWithinItsSecond() {
        AddFixtures({"ten_seconds.mkv"});
        TWmRec layer;
        layer.Text = "5";
        layer.Font.Size = 6;
        layer.TextLeft = 200;
        layer.TextTop = 160;
        layer.TextWidth = 80;
        layer.TextHeight = 40;
        layer.HasBackColor = true;
        layer.BackColor = 0xFFFFFF; // a white box: bright wherever it shows
        layer.StartTime = 5;
        layer.EndTime = 5;
        frm_->Jobs().Row(0).Record->WaterMarks.push_back(layer);
        // The source's own rate, so that each output picture is one source
        // picture at its time.
        QVERIFY(global_->Settings().WriteString("formatInfo1", "paraFrameRate", "25"));
        frm_->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QCOMPARE(frm_->Jobs().Row(0).Progress, std::string("100%"));
        const std::vector<std::string> outputs = Outputs();
        QCOMPARE(outputs.size(), size_t{1});
        // Inside the box, clear of the glyph's few dark pixels.
        const auto frames = BoxLuma(outputs[0], QRect(250, 185, 24, 10));
        QVERIFY(frames.size() > 200);
        // Times from the first picture, which is the source's first.
        const int64_t first = frames.front().first;
        int marked = 0;
        for (auto [us, luma] : frames) {
            us -= first;
            const bool inSecondFive = us >= 5000000 && us <= 5999999;
            marked += inSecondFive;
            if (inSecondFive)
                QVERIFY2(luma > 220, qPrintable(QString("%1 us: %2").arg(us).arg(luma)));
            else
                QVERIFY2(luma < 200, qPrintable(QString("%1 us: %2").arg(us).arg(luma)));
        }
        QCOMPARE(marked, 25); // one second at 25 pictures per second
    }

    void aJobEditedInTheThreeDialogsConvertsAsTheyShowed() {
        // ten_seconds.mkv: 320x240, 25 pictures per second, 10 s.
        AddFixtures({"ten_seconds.mkv"});
        frm_->Jobs().Select(0);
        QVERIFY(global_->Settings().WriteString("formatInfo1", "paraFrameRate", "25"));
        QVERIFY(global_->Settings().WriteString("formatInfo1", "paraVideoBitRate", "4000"));
        TlvFilesRecord& job = *frm_->Jobs().Row(0).Record;

        // Trim: the marks at 2 s and 7 s.
        QVERIFY(DriveModal<TfrmTrim>([this] { frm_->EditTrim(); },
                                     [](TfrmTrim& trim) {
                                         QTRY_COMPARE(trim.FileDurationSec, int64_t{10});
                                         const int startX = TfrmTrim::kHalfMark + 168,
                                                   endX = TfrmTrim::kHalfMark + 575;
                                         trim.trcPositionMouseDown(Qt::LeftButton, startX);
                                         trim.trcPositionMouseUp(startX);
                                         trim.trcPositionMouseDown(Qt::LeftButton, endX);
                                         trim.trcPositionMouseUp(endX);
                                         QCOMPARE(trim.StartSec, int64_t{2});
                                         QCOMPARE(trim.EndSec, int64_t{7});
                                         trim.btnOkClick();
                                     }));
        QCOMPARE(job.TrimStart, int64_t{2000000});
        QCOMPARE(job.TrimLength, int64_t{5000000});
        QCOMPARE(frm_->Jobs().Row(0).TrimmedLength, std::string("5"));

        // Crop and brighten.
        QVERIFY(DriveModal<TfrmCrop>([this] { frm_->EditCrop(); },
                                     [](TfrmCrop& crop) {
                                         QTRY_VERIFY(crop.HasFrame());
                                         crop.SetMargin(TfrmCrop::msUp, 20);
                                         crop.SetMargin(TfrmCrop::msLeft, 40);
                                         crop.SetMargin(TfrmCrop::msRight, 24);
                                         crop.SetMargin(TfrmCrop::msDown, 12);
                                         crop.trcBrightness->setValue(330);
                                         crop.btnOkClick();
                                     }));
        QVERIFY(job.CropTop > 0 && job.CropLeft > 0 && job.CropRight > 0 && job.CropBottom > 0);
        QCOMPARE(job.Brightness, 330);
        const int width = 320 - job.CropLeft - job.CropRight;
        const int height = 240 - job.CropTop - job.CropBottom;
        // The format's frame size is the cropped size, so that the output
        // shows the cropped region pixel for pixel.
        QVERIFY(global_->Settings().WriteString(
            "formatInfo1", "paraVideoSize", std::to_string(width) + "x" + std::to_string(height)));

        // An opaque text box, white on white.
        QVERIFY(DriveModal<TfrmWaterMark>([this] { frm_->EditWaterMarks(); },
                                          [](TfrmWaterMark& marks) {
                                              QTRY_VERIFY(marks.FramesShown() > 0);
                                              marks.trcTextTran->setValue(255);
                                              marks.skColorBoxbackground->setCurrentIndex(
                                                  marks.skColorBoxbackground->findText("White"));
                                              marks.skColorBoxcmb->setCurrentIndex(
                                                  marks.skColorBoxcmb->findText("White"));
                                              marks.btnAddTextClick();
                                              marks.btnOkClick();
                                          }));
        QCOMPARE(job.WaterMarks.size(), size_t{1});
        const TWmRec layer = job.WaterMarks[0];
        QCOMPARE(layer.TextOpacity, 255);
        QCOMPARE(layer.BackColor, uint32_t{0xFFFFFF});

        frm_->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QCOMPARE(frm_->Jobs().Row(0).Progress, std::string("100%"));
        const std::vector<std::string> outputs = Outputs();
        QCOMPARE(outputs.size(), size_t{1});
        const std::string output = outputs[0];

        // Length: the trimmed 5 s. Size: the cropped picture's.
        const double seconds =
            std::atof(RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                 ShellQuote(output))
                          .c_str());
        QVERIFY2(std::abs(seconds - 5.0) < 0.15, qPrintable(QString::number(seconds)));
        QCOMPARE(QString::fromStdString(RunCommand("ffprobe -v error -select_streams v:0 "
                                                   "-show_entries stream=width,height -of "
                                                   "csv=p=0 " +
                                                   ShellQuote(output))),
                 QString("%1,%2\n").arg(width).arg(height));

        // Picture: 1 s into the output is 3 s into the source; away from
        // the text box it is the source's cropped region, brightened as the
        // crop dialog showed it.
        const TBitmap out = PictureAt(output, 1.0, width, height);
        TBitmap source = PictureAt(fixtures::FixturePath("ten_seconds.mkv"), 3.0, 320, 240);
        QVERIFY(!out.Empty() && !source.Empty());
        const TBitmap plain = source;
        ApplyColorEffects(source, job.Brightness, job.Contrast, job.Saturation);
        const QRect above(0, 0, width, layer.TextTop - job.CropTop - 2);
        QVERIFY(above.height() > 20);
        const double brightened = MeanDifference(out, above, source, job.CropLeft, job.CropTop);
        const double unchanged = MeanDifference(out, above, plain, job.CropLeft, job.CropTop);
        QVERIFY2(brightened < 12 && unchanged > 2 * brightened,
                 qPrintable(QString("%1 %2").arg(brightened).arg(unchanged)));
        // The text box: white where the layer was placed, less the crop.
        TBitmap white(out.Width(), out.Height());
        std::fill(white.Bits(), white.Bits() + white.SizeBytes(), uint8_t{255});
        const QRect box(layer.TextLeft - job.CropLeft + 2, layer.TextTop - job.CropTop + 2, 6,
                        layer.TextHeight - 4);
        const double text = MeanDifference(out, box, white, box.left(), box.top());
        const double without = MeanDifference(source, box.translated(job.CropLeft, job.CropTop),
                                              white, box.left(), box.top());
        QVERIFY2(text < 12 && without > 40, qPrintable(QString("%1 %2").arg(text).arg(without)));
    }

    // A task whose output the converter refuses: the row says why, no
    // progress window shows, and one message lists it.
    void aRowWhoseOutputIsRefusedFailsWithItsReason() {
        // An output folder whose name is too long for the media libraries'
        // file names (over 2047 bytes, not plain ASCII).
        std::string folder = Out();
        for (int level = 0; level < 9; ++level) {
            folder += "/";
            for (int i = 0; i < 120; ++i)
                folder += "\xc3\xa9"; // é
        }
        std::filesystem::create_directories(folder);
        QVERIFY(global_->Settings().WriteString("settings", "OutPutDir", folder));
        AddFixtures({"h264_aac.mp4"});
        frm_->btnStartClick();
        QVERIFY(!frm_->Progress()->isVisible());
        QCOMPARE(frm_->Jobs().Row(0).Progress, std::string("Failed"));
        const std::string reason = frm_->Jobs().Row(0).ProgressDetail;
        QVERIFY(!reason.empty());
        QCOMPARE(messages_.shown.back(),
                 "Warning: One file was not converted:\nh264_aac.mp4: " + reason);
        QCOMPARE(frm_->Converter().TasksCount(), 0);
        QVERIFY(std::filesystem::is_empty(folder));
        QVERIFY(shell_.opened.empty());
    }

    // "Copy streams into MKV": an edited row cannot be copied and fails with
    // the reason, the batch goes on, and a trimmed row is copied with its
    // trim only.
    void aStreamCopyRefusesEditedRowsAndKeepsTheTrim() {
        QVERIFY(global_->Settings().WriteString("settings", "FormatCode", "406"));
        AddFixtures({"h264_aac.mp4", "ten_seconds.mkv"});
        frm_->Jobs().Row(0).Record->CropTop = 16;
        TlvFilesRecord& trimmed = *frm_->Jobs().Row(1).Record;
        trimmed.TrimStart = 2000000; // microseconds
        trimmed.TrimLength = 3000000;
        frm_->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QCOMPARE(frm_->Jobs().Row(0).Progress, std::string("Failed"));
        QCOMPARE(frm_->Jobs().Row(0).ProgressDetail, std::string(kMsgCopyNeedsEncoding));
        QCOMPARE(frm_->Jobs().Row(1).Progress, std::string("100%"));
        QCOMPARE(messages_.shown.back(), "Warning: One file was not converted:\nh264_aac.mp4: " +
                                             std::string(kMsgCopyNeedsEncoding));
        const std::vector<std::string> outputs = Outputs();
        QCOMPARE(outputs.size(), size_t{1});
        QVERIFY(outputs[0].ends_with(".mkv"));
        // Cut at the key frames before the marks: about three seconds.
        const int64_t duration = PlayableDuration(outputs[0]);
        QVERIFY2(duration > 2500000 && duration < 4500000, qPrintable(QString::number(duration)));
    }

    // The end of a batch is told by a desktop notification, and a click on
    // it opens the output folder; without a service the batch ends as ever.
    void theEndOfABatchIsNotified() {
        TPrivateBus bus;
        QVERIFY(bus.Running());
        TDesktopNotifier notifier(bus.Connect("app"));
        frm_->SetNotifier(&notifier);
        // First no service: nothing shows and nothing fails.
        AddFixtures({"tone.mp3"});
        QSignalSpy shown(&notifier, &TDesktopNotifier::Shown);
        frm_->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QTest::qWait(300);
        QCOMPARE(shown.count(), 0);
        QVERIFY(messages_.shown.empty());
        QCOMPARE(frm_->Jobs().Row(0).Progress, std::string("100%"));

        QDBusConnection service = bus.Connect("service");
        TFakeNotifications fake;
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &fake,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));
        frm_->AddPaths({QString::fromStdString(fixtures::FixturePath("wmv2_wmav2.wmv"))}, false);
        frm_->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(fake.shown.size(), size_t{1});
        QCOMPARE(fake.shown[0].app, QString("Plumo"));
        QCOMPARE(fake.shown[0].summary, QString("Conversion finished"));
        QCOMPARE(fake.shown[0].body, QString("2 files converted"));
        QCOMPARE(fake.shown[0].actions, (QStringList{"default", "Open the output folder"}));
        // The user clicks it.
        shell_.opened.clear();
        QDBusMessage click = QDBusMessage::createSignal(
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
        click << shown.at(0).at(0).toUInt() << QString("default");
        QVERIFY(service.send(click));
        QTRY_COMPARE(shell_.opened, std::vector<std::string>{Out()});
        frm_->SetNotifier(new TDesktopNotifier(QDBusConnection("none"), frm_.get()));
    }

    // The list survives a killed program: its rows come back and convert.
    void aKilledProgramsListComesBackAndConverts() {
        const std::string data = root_ + "data";
        const std::string listFile = data + "/plumo/joblist.txt";
        const QString wmv = QString::fromStdString(fixtures::FixturePath("wmv2_wmav2.wmv"));
        const QString mp3 = QString::fromStdString(fixtures::FixturePath("tone.mp3"));
        QProcess plumo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(data));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        plumo.setProcessEnvironment(env);
        plumo.start(PLUMO_PROGRAM, {wmv, mp3});
        QVERIFY(plumo.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(listFile) &&
                                     FileText(listFile).find("tone.mp3") != std::string::npos,
                                 60000);
        ::kill(static_cast<pid_t>(plumo.processId()), SIGKILL);
        QVERIFY(plumo.waitForFinished(10000));
        QCOMPARE(plumo.exitStatus(), QProcess::CrashExit);

        frm_->KeepListIn(listFile);
        QVERIFY(messages_.shown.empty());
        QCOMPARE(frm_->Jobs().Count(), 2);
        QCOMPARE(frm_->Jobs().Row(0).Caption, wmv.toStdString());
        QCOMPARE(frm_->Jobs().Row(1).Caption, mp3.toStdString());
        QVERIFY(frm_->Jobs().Row(0).Checked && frm_->Jobs().Row(1).Checked);
        QCOMPARE(frm_->JobList()->topLevelItemCount(), 2);
        frm_->btnStartClick();
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QCOMPARE(Outputs().size(), size_t{2});
        for (const std::string& file : Outputs())
            QVERIFY2(PlayableDuration(file) > 1500000, file.c_str());
        // The list now knows both rows were converted.
        std::vector<TJobRow> rows;
        bool running = true;
        std::string error;
        QVERIFY(ParseJobList(FileText(listFile), rows, running, error));
        QVERIFY(!running);
        QCOMPARE(rows.size(), size_t{2});
        QVERIFY(rows[0].Done && rows[1].Done);
    }

    // A batch interrupted after its first row: the next start marks that row
    // done and unchecked, and Start converts the rest.
    void anInterruptedBatchGoesOnWithTheRest() {
        const std::string listFile = root_ + "data/plumo/joblist.txt";
        frm_->KeepListIn(listFile);
        AddFixtures({"tone.mp3", "wmv2_wmav2.wmv"});
        frm_.reset();
        // What the list holds when the program dies after the first row.
        std::vector<TJobRow> rows;
        bool running = false;
        std::string error;
        QVERIFY(ParseJobList(FileText(listFile), rows, running, error));
        QCOMPARE(rows.size(), size_t{2});
        rows[0].Done = true;
        rows[0].OutputFile = Out() + "/tone_(new).mp4";
        TJobList saved;
        for (TJobRow& row : rows)
            saved.Append(std::move(row));
        QVERIFY(TJobListFile(listFile).Save(saved, true, error));
        frm_ = std::make_unique<TfrmMain>(*global_);
        frm_->SetMessageBox(&messages_);
        frm_->SetShell(&shell_);
        frm_->SetSystemPower(&power_);
        frm_->show();
        frm_->KeepListIn(listFile);
        QCOMPARE(frm_->Jobs().Count(), 2);
        QCOMPARE(frm_->Jobs().Row(0).Progress, std::string(kRowDone));
        QVERIFY(!frm_->Jobs().Row(0).Checked);
        QVERIFY(frm_->Jobs().Row(1).Checked);
        frm_->btnStartClick();
        QCOMPARE(frm_->TaskRows, std::vector<int>{1});
        QTRY_VERIFY_WITH_TIMEOUT(!frm_->Progress()->isVisible(), 60000);
        QCOMPARE(Outputs().size(), size_t{1});
    }

    // A damaged list is set aside with a message; the window starts empty.
    void aDamagedListIsSetAside() {
        const std::string listFile = root_ + "data/plumo/joblist.txt";
        WriteFileText(listFile, "PlumoJobList 1\n[row]\nfile=/x.avi\ncroptop=lots\n");
        frm_->KeepListIn(listFile);
        QCOMPARE(frm_->Jobs().Count(), 0);
        QCOMPARE(messages_.shown.size(), size_t{1});
        QVERIFY2(messages_.shown[0].find("set aside as " + listFile + ".damaged") !=
                     std::string::npos,
                 messages_.shown[0].c_str());
        QVERIFY(std::filesystem::exists(listFile + ".damaged"));
        // The next change writes a good list again.
        AddFixtures({"tone.mp3"});
        QVERIFY(FileText(listFile).find("tone.mp3") != std::string::npos);
    }

    void cancellingLeavesShorterValidFiles() {
        AddFixtures({"ten_seconds.mkv"});
        TfrmProgress* progress = frm_->Progress();
        // Pause at the first report, while the worker waits for it: the
        // task cannot run to its end before the cancel. Reports come every
        // 100 ms, so the first comes early in the file however fast the
        // conversion runs (the ten seconds take longer than that).
        frm_->Converter().SetProgressInterval(100);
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
