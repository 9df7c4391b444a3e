// The main window's connections to the settings window, the share buttons
// and the web links, offscreen. Kept apart from the dialog tests, which do
// not need the main window.
#include "frmmain.h"
#include "maindialogs.h"
#include "testutil.h"
#include "uitestenv.h"

#include <QDialog>
#include <QtTest>

#include <filesystem>
#include <fstream>

class TestDialogWiring : public QObject {
    Q_OBJECT

private:
    std::string root_;
    std::unique_ptr<TGlobalObject> global_;

    std::string Stored(const std::string& section, const std::string& key) const {
        return global_->Settings().ReadString(section, key, "<none>");
    }

private slots:
    void init() { root_ = UseTestHome(global_, PLUMO_BUILD_DATA_DIR); }

    void cleanup() {
        global_.reset();
        std::filesystem::remove_all(root_);
    }

    void mainWindowSettingsButtonStoresTheChooserFirst() {
        TfrmMain frm(*global_);
        frm.show();
        // Unfold the first category of the main window's chooser.
        frm.Chooser()->ToggleList(true);
        QTest::mouseClick(frm.Chooser()->List()->viewport(), Qt::LeftButton, {}, QPoint(5, 10));
        QCOMPARE(Stored("lstformat", "0"), std::string("<none>"));
        bool shown = false;
        QTimer::singleShot(0, [&shown] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                shown = dialog->objectName() == "frmSettings";
                dialog->reject();
            }
        });
        frm.findChild<QPushButton*>("btnOptions")->click();
        QVERIFY(shown);
        QCOMPARE(Stored("lstformat", "0"), std::string("0"));
        QCOMPARE(Stored("lstformat", "1"), std::string("1"));
        QCOMPARE(&frm.Dialogs().Settings(), &frm.Dialogs().Settings());
        QVERIFY(frm.findChild<QToolButton*>("imgbtnreddit"));
        QVERIFY(frm.findChild<QPushButton*>("menubtnWebsite"));
    }
};

QTEST_MAIN(TestDialogWiring)
#include "test_dialogwiring.moc"
