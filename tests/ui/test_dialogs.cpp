// The settings, preferences, media information, splash and About windows
// offscreen, driven through their widgets.
#include "about.h"
#include "ffloader.h"
#include "fixtures.h"
#include "formatchooserwidget.h"
#include "frmmediainfo.h"
#include "frmpreferences.h"
#include "frmsettings.h"
#include "maindialogs.h"
#include "splash.h"
#include "testutil.h"
#include "uitestbase.h"

#include <QtTest>

#include <filesystem>
#include <fstream>

namespace {

// Answers every folder request with an empty string.
class TNoBrowser : public TFolderBrowser {
public:
    std::string ChooseFolder(const std::string&) override { return {}; }
};

// Parent folders are created first. The file is opened in binary mode, so no line endings are
// translated, and any earlier content is replaced.
void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Two formats: 7 with video and audio, 8 with a frame-size list but no
// video encoder.
const char* const kProfile = "[formatInfo7]\n"
                             "VideoSize=as source,320x240,640x480\n"
                             "VideoBitRate=as source,256,768\n"
                             "FrameRate=as source,25,29.97,\n"
                             "VideoEncoder=MPEG-4,h264\n"
                             "SampleRate=as source,22050,44100\n"
                             "AudioBitRate=as source,96,128\n"
                             "AudioEncoder=AAC,Gsm\n"
                             "Channel=as source,mono 1 channel,stereo 2 channels\n"
                             "Volume=30%,100%,200%\n"
                             "iVideoSize=1\niVideoEncoder=0\niVolume=1\n"
                             "paraCoder=0\nparaGop=0\nparaLevel=13\n"
                             "[formatInfo8]\n"
                             "VideoSize=320x240\n"
                             "SampleRate=44100\n"
                             "AudioEncoder=MP3\n"
                             "AudioBitRate=128\n";

} // namespace

class TestDialogs : public TUiTest {
    Q_OBJECT

private:
    // Reads the settings file the dialogs write to.
    TIniFile Settings() const { return global_->Settings(); }
    std::string Stored(const std::string& section, const std::string& key) const {
        return Settings().ReadString(section, key, "<none>");
    }
    // A missing item fails the test and names the text. QVERIFY2 returns only from this helper,
    // not from the calling test.
    static void Select(QComboBox* list, const QString& text) {
        const int index = list->findText(text);
        QVERIFY2(index >= 0, qPrintable(text));
        list->setCurrentIndex(index);
    }
    // Sends the focus-out straight to the widget, so the checks made on leaving it run without
    // moving the real focus.
    static void Leave(QWidget* widget) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(widget, &out);
    }

private slots:
    // The engine libraries are loaded once for the whole case, and the case fails if they do not
    // load.
    void initTestCase() { QVERIFY(FFLoader().LoadLibs(EngineLibraries)); }

    // Every test starts from a fresh home with kProfile as the format file and format 7, named
    // "Mine", chosen. The recorded messages and shell calls from the previous test are cleared.
    void init() {
        root_ = UseTestHome(global_, root_);
        global_->SetFormatFile(root_ + "formats.ini");
        WriteFile(global_->FormatFile(), kProfile);
        WriteFile(global_->SettingsFile(), "[settings]\nFormatCode=7\nFormatName=Mine\n");
        messages_.shown.clear();
        shell_.opened.clear();
        shell_.fail.clear();
    }

    void cleanup() { RemoveHome(); }

    // ---- settings window

    void settingsListsAndGroups() {
        TfrmSettings dlg(*global_, messages_);
        dlg.show();
        // The chooser shows FormatName from the settings.
        QCOMPARE(dlg.Chooser()->Edit()->text(), QString("Mine"));
        QComboBox* frameRate = dlg.List(TParam::FrameRate);
        QCOMPARE(frameRate->count(), 4); // three items and a trailing comma
        QCOMPARE(frameRate->itemText(3), QString());
        QCOMPARE(dlg.List(TParam::VideoSize)->currentText(), QString("as source"));
        // The zoom list starts at "Full screen".
        QCOMPARE(dlg.cmbZoom()->currentText(), QString("Full screen"));
        QVERIFY(dlg.List(TParam::VideoSize)->isEnabled());
        // VideoSize accepts typed text, but FrameRate offers only its list.
        QVERIFY(dlg.List(TParam::VideoSize)->isEditable());
        QVERIFY(!frameRate->isEditable());

        // Format 8 has a frame-size list but no video encoder: the whole
        // video group is disabled, the audio group enabled.
        WriteFile(global_->SettingsFile(), "[settings]\nFormatCode=8\nFormatName=Audio\n");
        // Hiding and showing again reads the settings file once more, and with it format 8.
        dlg.hide();
        dlg.show();
        // Format 8 lists a single frame size.
        QCOMPARE(dlg.List(TParam::VideoSize)->count(), 1);
        for (TParam p :
             {TParam::VideoSize, TParam::VideoBitRate, TParam::FrameRate, TParam::VideoEncoder})
            QVERIFY(!dlg.List(p)->isEnabled());
        // The zoom list goes with the video group.
        QVERIFY(!dlg.cmbZoom()->isEnabled());
        QVERIFY(dlg.List(TParam::AudioEncoder)->isEnabled());
        QVERIFY(dlg.List(TParam::Channel)->isEnabled()); // no list of its own, but enabled
    }

    void settingsFrameSizeCorrection() {
        TfrmSettings dlg(*global_, messages_);
        dlg.show();
        QComboBox* size = dlg.List(TParam::VideoSize);
        // The edit is cleared so that the typed keys make up the whole value.
        size->setEditText("");
        QTest::keyClicks(size, "721x4x81"); // the second x is refused silently
        QCOMPARE(size->currentText(), QString("721x481"));
        QVERIFY(messages_.shown.empty());
        // On leaving, an odd size is rounded down to even: 721 becomes 720 and 481 becomes 480.
        // One message box reports it.
        Leave(size);
        QCOMPARE(messages_.shown.size(), size_t(1));
        QCOMPARE(QString::fromStdString(messages_.shown[0]),
                 QString("Input Error!: Frame Size must be a multiple of 2.\nThe correct "
                         "value:720x480"));
        QCOMPARE(size->currentText(), QString("720x480"));

        // Invalid sizes fall back to the second item; "as source" in any case passes.
        struct Case {
            // Text set before leaving the box.
            const char* text;
            // The expected text after the check.
            const char* after;
            // The expected single message, or nullptr when no message may appear.
            const char* message;
        };
        // "720x" has no height, so it falls back to item 1 (320x240). A width of 0 is raised to 2.
        // "as source" passes in any case.
        const Case cases[] = {
            {"720x", "320x240", "Warning: Frame Size is not a valid value!"},
            {"0x240", "2x240",
             "Input Error!: Frame Size must be a multiple of 2.\nThe correct "
             "value:2x240"},
            {"AS SOURCE", "AS SOURCE", nullptr},
        };
        for (const Case& c : cases) {
            messages_.shown.clear();
            // The list is put back on item 0 before each case, so cases do not carry over.
            size->setCurrentIndex(0);
            size->setEditText(c.text);
            Leave(size);
            QCOMPARE(size->currentText(), QString(c.after));
            if (c.message) {
                QCOMPARE(messages_.shown.size(), size_t(1));
                QCOMPARE(QString::fromStdString(messages_.shown[0]), QString(c.message));
            } else {
                QVERIFY(messages_.shown.empty());
            }
        }
    }

    void settingsRateChecks() {
        TfrmSettings dlg(*global_, messages_);
        dlg.show();
        QComboBox* bitRate = dlg.List(TParam::VideoBitRate);
        bitRate->setEditText("");
        // The letter is refused as it is typed, and the hint label shows the reason in place of a
        // box.
        QTest::keyClicks(bitRate, "7a");
        QCOMPARE(bitRate->currentText(), QString("7"));
        QCOMPARE(dlg.lblHint()->text(), QString("Please enter numerical."));
        QVERIFY(messages_.shown.empty()); // no box to close after each key
        QTest::keyClicks(bitRate, "8");
        QCOMPARE(bitRate->currentText(), QString("78"));
        // The next accepted key clears the hint.
        QVERIFY(dlg.lblHint()->text().isEmpty());

        messages_.shown.clear();
        bitRate->setEditText("AS SOURCE"); // exact comparison for rates
        Leave(bitRate);
        QCOMPARE(messages_.shown,
                 std::vector<std::string>{"Warning: Video BitRate is not a valid value!"});
        // Unlike the frame size, upper case fails here. The value falls back to item 1 of the
        // bit-rate list, which is 256.
        QCOMPARE(bitRate->currentText(), QString("256"));

        messages_.shown.clear();
        QComboBox* audioRate = dlg.List(TParam::AudioBitRate);
        // A fraction passes for the audio bit rate. Lower-case "as source" passes for the sample
        // rate, and "44.1" does not.
        audioRate->setEditText("96.5");
        Leave(audioRate);
        QComboBox* sampleRate = dlg.List(TParam::SampleRate);
        sampleRate->setEditText("as source");
        Leave(sampleRate);
        QVERIFY(messages_.shown.empty());
        sampleRate->setEditText("44.1");
        Leave(sampleRate);
        QCOMPARE(messages_.shown,
                 std::vector<std::string>{"Warning: Audio SampleRate is not a valid value!"});
    }

    void settingsOkWritesTranslatedValues() {
        // The settings file already holds a zoom and a volume for format 7, so the test can see
        // which values Ok keeps.
        WriteFile(global_->SettingsFile(), "[settings]\nFormatCode=7\nFormatName=Mine\n"
                                           "[formatInfo7]\nparaZoom=center\nparaVolume=77\n");
        TfrmSettings dlg(*global_, messages_);
        bool rebuilt = false;
        // Called when Ok stores the format.
        dlg.OnFormatStored = [&rebuilt] { rebuilt = true; };
        dlg.show();
        QCOMPARE(dlg.cmbZoom()->currentIndex(), -1); // "center" selects nothing
        Select(dlg.List(TParam::Volume), "30%");
        Select(dlg.List(TParam::VideoEncoder), "h264");
        Select(dlg.List(TParam::AudioEncoder), "Gsm");
        Select(dlg.List(TParam::SampleRate), "22050");
        Select(dlg.List(TParam::Channel), "stereo 2 channels");
        dlg.List(TParam::VideoBitRate)->setEditText("1234");
        // Ok stores the choices, calls OnFormatStored and hides the dialog.
        dlg.btnOk()->click();
        QVERIFY(rebuilt);
        QVERIFY(!dlg.isVisible());
        const std::string s = "formatInfo7";
        QCOMPARE(Stored(s, "Description"), std::string("Mine"));
        QCOMPARE(Stored(s, "paraZoom"), std::string("center")); // no zoom chosen: unchanged
        QCOMPARE(Stored(s, "paraVolume"), std::string("77"));   // 30% is not in the table
        // The shown encoder names are stored as library names: h264 as libx264 and Gsm as libgsm.
        QCOMPARE(Stored(s, "paraVideoEncoder"), std::string("libx264"));
        QCOMPARE(Stored(s, "paraCoder"), std::string("0"));
        QCOMPARE(Stored(s, "paraGop"), std::string("<none>"));
        QCOMPARE(Stored(s, "paraLevel"), std::string("13"));
        QCOMPARE(Stored(s, "paraAudioEncoder"), std::string("libgsm"));
        // With Gsm chosen, the stored sample rate and channel count are 8000 and 1, not the items
        // that were selected.
        QCOMPARE(Stored(s, "paraSampleRate"), std::string("8000"));
        QCOMPARE(Stored(s, "paraChannel"), std::string("1"));
        // A typed bit rate that is not in the list is stored as index -1 plus the text itself.
        QCOMPARE(Stored(s, "iVideoBitRate"), std::string("-1"));
        QCOMPARE(Stored(s, "paraVideoBitRate"), std::string("1234"));
        QCOMPARE(Stored(s, "iVolume"), std::string("0"));
        QCOMPARE(Stored("settings", "FormatCode"), std::string("7"));
        QCOMPARE(Stored("lstformat", "0"), std::string("1"));

        // Showing again brings the typed value back; 100% stores 256.
        dlg.show();
        // The typed bit rate comes back from paraVideoBitRate.
        QCOMPARE(dlg.List(TParam::VideoBitRate)->currentText(), QString("1234"));
        Select(dlg.List(TParam::Volume), "100%");
        Select(dlg.cmbZoom(), "Letterbox");
        dlg.btnOk()->click();
        QCOMPARE(Stored(s, "paraVolume"), std::string("256"));
        // "Letterbox" is stored as "lbox".
        QCOMPARE(Stored(s, "paraZoom"), std::string("lbox"));
    }

    void settingsDefaultButton() {
        TfrmSettings dlg(*global_, messages_);
        dlg.show();
        Select(dlg.List(TParam::VideoSize), "640x480");
        Select(dlg.List(TParam::Volume), "200%");
        dlg.cmbZoom()->setCurrentIndex(2);
        // The defaults come from the profile's indices: iVideoSize=1 gives 320x240 and iVolume=1
        // gives 100%. Lists without an index go to item 0.
        dlg.btnDefault()->click();
        QCOMPARE(dlg.List(TParam::VideoSize)->currentText(), QString("320x240"));
        QCOMPARE(dlg.List(TParam::Volume)->currentText(), QString("100%"));
        QCOMPARE(dlg.List(TParam::FrameRate)->currentIndex(), 0);
        QCOMPARE(dlg.cmbZoom()->currentText(), QString("Full screen"));
        // Default only changes the widgets; nothing is written before Ok.
        QCOMPARE(Stored("formatInfo7", "iVideoSize"), std::string("<none>"));
    }

    void settingsOtherFormatThenCancelWritesNothing() {
        // A byte snapshot, to prove that Cancel leaves the file exactly as it was.
        const std::string before = ReadFileBytes(global_->SettingsFile());
        TfrmSettings dlg(*global_, messages_);
        dlg.show();
        // Open the list, unfold the first category and pick its entry.
        dlg.Chooser()->ToggleList(true);
        // The clicks go to the list's viewport, which receives its mouse events.
        QWidget* rows = dlg.Chooser()->List()->viewport();
        QVERIFY(dlg.Chooser()->List()->isVisible());
        QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(5, 10));
        // Picking an entry closes the list and switches the chooser to that format.
        QTest::mouseClick(rows, Qt::LeftButton, {}, QPoint(60, 30));
        QVERIFY(!dlg.Chooser()->List()->isVisible());
        QCOMPARE(dlg.ChooserModel().CurFormatCode, std::string("0"));
        QCOMPARE(dlg.Chooser()->Edit()->text(), QString("WMV Video(*.wmv)"));
        // The lists now show format 0, which the profile lacks.
        QCOMPARE(dlg.List(TParam::VideoEncoder)->count(), 0);
        QVERIFY(!dlg.List(TParam::VideoSize)->isEnabled());
        dlg.btnCancel()->click();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(ReadFileBytes(global_->SettingsFile()), before);
    }

    void settingsShippedAudioFormat() {
        // The shipped WMA format: no video lists, the audio defaults translate.
        global_->SetFormatFile(std::string(PLUMO_BUILD_DATA_DIR) + "/plumowmvmp4format.ini");
        WriteFile(global_->SettingsFile(), "[settings]\nFormatCode=303\nFormatName=x\n");
        TfrmSettings dlg(*global_, messages_);
        dlg.show();
        QVERIFY(!dlg.List(TParam::VideoSize)->isEnabled());
        QCOMPARE(dlg.List(TParam::VideoEncoder)->count(), 0);
        // Default, then Ok, stores the translated defaults of format 303, and -1 for the video
        // size it has no list for.
        dlg.btnDefault()->click();
        QCOMPARE(dlg.List(TParam::AudioEncoder)->currentText(), QString("WMA2"));
        dlg.btnOk()->click();
        QCOMPARE(Stored("formatInfo303", "paraAudioEncoder"), std::string("wmav2"));
        QCOMPARE(Stored("formatInfo303", "paraVolume"), std::string("256"));
        QCOMPARE(Stored("formatInfo303", "paraSampleRate"), std::string("44100"));
        QCOMPARE(Stored("formatInfo303", "iVideoSize"), std::string("-1"));
    }

    // ---- preferences

    void preferencesRules() {
        // Full size and BMP are not in the file, yet they show checked (see below). The other keys
        // start the dialog away from its defaults.
        WriteFile(global_->SettingsFile(), "[settings]\nsnapSmallSize=0\nsnapJpg=0\njpgCmp=55\n"
                                           "Priority=3\nSnapOutPutDir=" +
                                               root_ + "snaps\n");
        // The folder is created, so the stored path points at a real folder.
        std::filesystem::create_directories(root_ + "snaps");
        TDriveInfo drives;
        TOutputFolders folders(*global_, messages_, drives);
        TNoBrowser browser;
        TfrmPreference dlg(*global_, folders, browser, shell_, messages_);
        dlg.show();
        QCOMPARE(dlg.edtSnapDirectory()->text().toStdString(), root_ + "snaps");
        QVERIFY(dlg.ckFullSize()->isChecked());
        QVERIFY(!dlg.ckSmallSize()->isChecked());
        QVERIFY(!dlg.ckJpg()->isChecked());
        // The quality controls are enabled only while JPG is on.
        QVERIFY(!dlg.spedCmp()->isEnabled());
        QCOMPARE(dlg.spedCmp()->value(), 55);
        QCOMPARE(dlg.SelectedPriority(), 3);

        dlg.ckFullSize()->click(); // Small Size is off: Full Size stays on
        QVERIFY(dlg.ckFullSize()->isChecked());
        // With JPG off, BMP ends up checked after the click.
        dlg.ckBmp()->click();
        QVERIFY(dlg.ckBmp()->isChecked());
        dlg.ckJpg()->click();
        QVERIFY(dlg.spedCmp()->isEnabled() && dlg.trcCmp()->isEnabled());
        dlg.ckBmp()->click(); // JPG is on now: BMP may go off
        QVERIFY(!dlg.ckBmp()->isChecked());
        // The quality slider and spin box follow each other both ways.
        dlg.trcCmp()->setValue(70);
        QCOMPARE(dlg.spedCmp()->value(), 70);
        dlg.spedCmp()->setValue(12);
        QCOMPARE(dlg.trcCmp()->value(), 12);

        // A quality the spin edit does not hold as a number is not stored.
        dlg.spedCmp()->setFocus();
        dlg.spedCmp()->selectAll();
        QTest::keyClicks(dlg.spedCmp(), "0");
        QCOMPARE(dlg.spedCmp()->cleanText(), QString("0"));
        dlg.btnOk()->click();
        QVERIFY(!dlg.isVisible());
        // jpgCmp keeps the file's 55, neither 12 nor the typed 0.
        QCOMPARE(Stored("settings", "jpgCmp"), std::string("55"));
        QCOMPARE(Stored("settings", "snapBmp"), std::string("0"));
        QCOMPARE(Stored("settings", "snapJpg"), std::string("1"));
        // The file's priority of 3 is written back unchanged.
        QCOMPARE(Stored("settings", "priority"), std::string("3"));

        dlg.show();
        // Default sets the widgets to BMP only, full size, quality 20, priority 1 and the default
        // folder.
        dlg.btnDefault()->click();
        QVERIFY(dlg.ckBmp()->isChecked() && !dlg.ckJpg()->isChecked());
        QVERIFY(dlg.ckFullSize()->isChecked() && !dlg.ckSmallSize()->isChecked());
        QCOMPARE(dlg.spedCmp()->value(), 20);
        QCOMPARE(dlg.SelectedPriority(), 1);
        QCOMPARE(dlg.edtSnapDirectory()->text().toStdString(), TOutputFolders::DefaultFolder());
        dlg.btnCancel()->click();
        QCOMPARE(Stored("settings", "priority"), std::string("3")); // Cancel stores nothing
        // Open goes to the stored folder, not the default shown before Cancel.
        dlg.btnOpen()->click();
        QCOMPARE(shell_.opened, std::vector<std::string>{root_ + "snaps"});
    }

    // ---- media information

    void mediaInformation() {
        TfrmFileInfo dlg;
        // Reads a real AVI and fills the fields from it.
        dlg.ShowFile(fixtures::FixturePath("mpeg4_mp3.avi"));
        TMediaInfoFields f = dlg.Fields();
        QCOMPARE(f.Resolution, std::string("320x240"));
        QCOMPARE(f.Format, std::string("avi"));
        QCOMPARE(f.SampleRate, std::string("44100"));
        // rfind with position 0 tests whether the text starts with "mp3".
        QVERIFY(f.AudioFormat.rfind("mp3", 0) == 0);
        QVERIFY(dlg.lblFileLength()->text().endsWith(" Second"));

        // An empty path and a missing file must both clear every field. The concatenation below is
        // empty only if each field is empty.
        for (const std::string& nothing : {std::string(), root_ + "missing.avi"}) {
            dlg.ShowFile(nothing);
            f = dlg.Fields();
            QCOMPARE(f.SourceName + f.FileLength + f.Format + f.Resolution + f.AudioFormat +
                         f.SampleRate,
                     std::string());
        }
    }

    // ---- About, web links, splash

    void aboutAndLinks() {
        // The spaces around the label are kept in the title verbatim.
        global_->SetVersionLabel(" 2.507 ");
        TfrmAbout about(*global_, shell_, messages_);
        about.show();
        QCOMPARE(about.size(), QSize(340, 187));
        QCOMPARE(about.lblAppNameVer()->text().toStdString(), global_->ProductTitle() + " 2.507 ");
        QVERIFY(about.lblLink()->text().contains(QString::fromStdString(global_->ProductUrl())));
        // Emitting the signal stands for a click on the link. The shell recorder receives the URL.
        emit about.lblLink()->linkActivated(QString::fromStdString(global_->ProductUrl()));
        QCOMPARE(shell_.opened, std::vector<std::string>{global_->ProductUrl()});

        QWidget owner;
        TMessageBox* box = &messages_;
        TDriveInfo drives;
        TOutputFolders folders(*global_, messages_, drives);
        TNoBrowser browser;
        // The main window's dialog helper uses the same recorders for messages and the shell.
        TMainDialogs dialogs(*global_, &owner, box, folders, browser, shell_);
        QWidget* bar = dialogs.CreateShareBar(&owner);
        // The share bar's button is found by its object name.
        auto* facebook = bar->findChild<QToolButton*>("imgbtnfc");
        QVERIFY(facebook);
        QCOMPARE(facebook->toolTip(), QString("Facebook"));
        facebook->click();
        QCOMPARE(shell_.opened.back(), WebPageUrl(TWebPage::wpFacebook, *global_));
        dialogs.OpenPage(TWebPage::wpHelp);
        QCOMPARE(shell_.opened.back(), global_->HelpUrl());
        // A set fail text makes the next open fail. The dialogs show it with a "Warning: " prefix.
        shell_.fail = "Cannot start xdg-open: No such file or directory.";
        dialogs.OpenPage(TWebPage::wpSupport);
        QCOMPARE(messages_.shown.back(),
                 std::string("Warning: Cannot start xdg-open: No such file or directory."));
        QCOMPARE(&dialogs.Settings(), &dialogs.Settings()); // created once
    }

    void splashClosesOnceTheMainWindowShows() {
        QWidget mainWindow;
        // QPointer turns null once the cover is deleted, so the test can see the deletion.
        QPointer<TfrmCover> cover = new TfrmCover(&mainWindow, "Plumo");
        cover->show();
        QVERIFY(!cover->Picture().isNull());
        QCOMPARE(cover->size(), cover->Picture().size());
        // While the main window is hidden, a tick leaves the cover up.
        cover->CheckTimerTick();
        QVERIFY(cover && cover->isVisible()); // the main window is not up yet
        mainWindow.show();
        // After the main window shows, a tick hides the cover and may already have deleted it.
        cover->CheckTimerTick();
        QVERIFY(!cover || !cover->isVisible());
        // Runs the pending deleteLater calls, after which the pointer must be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(cover.isNull());
        QVERIFY(!SplashWanted()); // tests run offscreen: start-up shows no splash
    }
};

// Creates the QApplication and runs every private slot of TestDialogs as a test.
QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
