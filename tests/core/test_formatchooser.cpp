// The format chooser's rows, choices, stored states and sizes.
#include "formatchooser.h"
#include "testenv.h"

namespace {

// The two choosers, one for the main window and one for the dialog, are built with settings_. It
// is declared before them, so it exists when they are constructed. SetUp then assigns it the
// settings file of the private home.
class FormatChooserTest : public TTempHomeTest {
protected:
    // The settings file is known once the private home is set up.
    void SetUp() override {
        TTempHomeTest::SetUp();
        settings_ = global_.Settings();
    }
    TIniFile settings_{""};
    TFormatChooser main_{TChooserKind::MainWindow, settings_};
    TFormatChooser dialog_{TChooserKind::SettingsDialog, settings_};

    // Returns the first row whose text matches exactly, or -1 when none does.
    int RowOf(const TFormatChooser& chooser, const std::string& text) {
        for (size_t i = 0; i < chooser.Rows().size(); ++i)
            if (chooser.Rows()[i].Text == text)
                return static_cast<int>(i);
        return -1;
    }
    // Goes from the last row to the first. Expanding a header inserts its entries after it, so
    // walking this way leaves the indexes still to visit where they were.
    void ExpandAll(TFormatChooser& chooser) {
        for (int i = static_cast<int>(chooser.Rows().size()) - 1; i >= 0; --i)
            chooser.Expand(i);
    }
};

// With nothing stored, the edit shows the first-run name but no row is selected. All five
// categories start collapsed, and a category row's Info.Code is its category index.
TEST_F(FormatChooserTest, FirstRunShowsTheDefaultNameWithNothingSelected) {
    main_.BuildFormatList();
    EXPECT_EQ(main_.EditText(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
    EXPECT_EQ(main_.SelectedRow(), -1);
    ASSERT_EQ(main_.Rows().size(), 5u); // every category collapsed
    EXPECT_EQ(main_.Rows()[0].Text, "Windows Media Video");
    EXPECT_TRUE(main_.Rows()[3].Info.IsCategory);
    EXPECT_TRUE(main_.Rows()[3].Info.Collapsed);
    EXPECT_EQ(main_.Rows()[3].Info.Code, 3);
    EXPECT_EQ(main_.Rows()[4].Text, "Modern formats");
    EXPECT_EQ(main_.Rows()[4].Info.Code, 4);
    EXPECT_FALSE(PathExists(global_.SettingsFile())); // nothing written
}

// Both kinds start at 120 for five rows. Fully expanded there are 36 rows: 5 headers plus
// 1+3+10+7+10 entries. The main window caps the height at 422 and opens upwards, while the dialog
// caps it at 247 and opens downwards.
TEST_F(FormatChooserTest, ListSizes) {
    main_.BuildFormatList();
    EXPECT_EQ(main_.DropHeight(), 120); // 5 rows
    EXPECT_TRUE(main_.OpensUpwards());
    ExpandAll(main_);
    EXPECT_EQ(main_.Rows().size(), 36u);
    EXPECT_EQ(main_.DropHeight(), 422); // 720 > 422: scrolls
    dialog_.BuildFormatList();
    EXPECT_EQ(dialog_.DropHeight(), 120);
    EXPECT_FALSE(dialog_.OpensUpwards());
    ExpandAll(dialog_);
    EXPECT_EQ(dialog_.DropHeight(), 247);
}

// Toggle(false) opens the list. Pressing an entry at column 50 chooses it, closes the list and
// writes both FormatName and FormatCode at once. When the list is reopened, the row is found by
// its exact text, so "WMV Video(*.wmv)" (code 0) stays unselected. Toggle(true) on an open list
// closes it.
TEST_F(FormatChooserTest, ChoosingOnTheMainWindowIsStoredAtOnceAndSelectsByText) {
    main_.BuildFormatList();
    ExpandAll(main_);
    main_.Toggle(false);
    ASSERT_TRUE(main_.Visible());
    const int row = RowOf(main_, "WMV Video (*.wmv)");
    ASSERT_GE(row, 0);
    main_.Press(row, 50);
    EXPECT_FALSE(main_.Visible());
    EXPECT_EQ(main_.EditText(), "WMV Video (*.wmv)");
    EXPECT_EQ(settings_.ReadString("settings", "FormatName", ""), "WMV Video (*.wmv)");
    EXPECT_EQ(settings_.ReadInteger("settings", "FormatCode", -1), 205);

    // Reopening selects that row, not the one whose name differs by a blank.
    main_.Toggle(true);
    EXPECT_EQ(main_.SelectedRow(), row);
    EXPECT_NE(main_.SelectedRow(), RowOf(main_, "WMV Video(*.wmv)"));
    main_.Toggle(true); // the arrow again closes it
    EXPECT_FALSE(main_.Visible());
}

// In the dialog a press calls OnChosen once and sets CurFormatName and CurFormatCode, which holds
// the code as text. Nothing is written to the settings file.
TEST_F(FormatChooserTest, DialogChoiceStaysInTheDialog) {
    int chosen = 0;
    dialog_.OnChosen = [&] { ++chosen; };
    dialog_.CurFormatName = std::string(kDialogDefaultFormatName);
    dialog_.BuildFormatList();
    dialog_.Expand(3);
    dialog_.Press(RowOf(dialog_, "OGG Vorbis Audio Codec (*.ogg)"), 40);
    EXPECT_EQ(dialog_.CurFormatName, "OGG Vorbis Audio Codec (*.ogg)");
    EXPECT_EQ(dialog_.CurFormatCode, "305");
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(settings_.ReadString("settings", "FormatName", "none"), "none");
}

// On a header, a press at column 10 (the expander) toggles it, while a press at column 30 does
// nothing. Expanding category 1 inserts its three entries, making 5 + 3 = 8 rows. A double click
// toggles a header but leaves an entry alone.
TEST_F(FormatChooserTest, ExpanderColumnAndDoubleClickToggleHeaders) {
    main_.BuildFormatList();
    main_.Press(1, 10); // expander of "MPEG-4 Video Formats"
    ASSERT_EQ(main_.Rows().size(), 8u);
    EXPECT_EQ(main_.Rows()[2].Text, "MPEG-4 Video(*.mp4)");
    EXPECT_EQ(main_.Rows()[3].Info.Code, 101);
    EXPECT_FALSE(main_.Rows()[1].Info.Collapsed);
    main_.Press(1, 30); // outside the expander: nothing
    EXPECT_EQ(main_.Rows().size(), 8u);
    main_.DoubleClick(1);
    EXPECT_EQ(main_.Rows().size(), 5u);
    EXPECT_TRUE(main_.Rows()[1].Info.Collapsed);
    main_.DoubleClick(1);
    EXPECT_EQ(main_.Rows().size(), 8u);
    main_.DoubleClick(2); // an entry: nothing
    EXPECT_EQ(main_.Rows().size(), 8u);
}

// Storing false for category 0 leaves it expanded with its one entry, which moves header 1 to row
// 2. Collapsing a header that is already collapsed must not remove the header that follows it.
// Collapsing category 0 removes its entry, leaving 5 rows.
TEST_F(FormatChooserTest, CollapsingAHeaderFollowedByAHeaderChangesNothing) {
    ASSERT_TRUE(settings_.WriteBool("lstformat", "0", false));
    TFormatChooser other{TChooserKind::MainWindow, settings_};
    other.BuildFormatList();
    // Header 1 is collapsed and directly followed by header 2.
    const int header = RowOf(other, "MPEG-4 Video Formats");
    ASSERT_EQ(header, 2); // after header 0 and its one entry
    EXPECT_TRUE(other.Rows()[header].Info.Collapsed);
    other.Collapse(header);
    EXPECT_TRUE(other.Rows()[header].Info.Collapsed);
    EXPECT_EQ(other.Rows()[header + 1].Text, "General Video Formats");
    // An expanded header with entries collapses.
    other.Collapse(0);
    EXPECT_TRUE(other.Rows()[0].Info.Collapsed);
    EXPECT_EQ(other.Rows().size(), 5u);
}

// SaveFormatListState keys each category's collapsed flag by its index under "lstformat". A
// chooser built anew from those settings reopens with category 2 expanded.
TEST_F(FormatChooserTest, CollapseStatesSurviveARebuild) {
    main_.BuildFormatList();
    main_.Expand(2);
    ASSERT_TRUE(main_.SaveFormatListState());
    EXPECT_FALSE(settings_.ReadBool("lstformat", "2", true));
    EXPECT_TRUE(settings_.ReadBool("lstformat", "0", false));
    TFormatChooser again{TChooserKind::MainWindow, settings_};
    again.BuildFormatList();
    EXPECT_EQ(again.Rows().size(), 15u); // 5 headers + 10 general video entries
}

// The entry with kFirstRunFormatCode sits in category 1. Choosing it replaces the stored code 205
// with that code.
TEST_F(FormatChooserTest, TheFirstRunFormatCanBeChosenAgain) {
    ASSERT_TRUE(settings_.WriteValues(
        "settings", {{"FormatName", "WMV Video (*.wmv)"}, {"FormatCode", "205"}}));
    main_.BuildFormatList();
    main_.Expand(1);
    main_.Toggle(false);
    const int row = RowOf(main_, std::string(kFirstRunFormatName));
    ASSERT_GE(row, 0);
    EXPECT_EQ(main_.Rows()[row].Info.Code, kFirstRunFormatCode);
    main_.Press(row, 50);
    EXPECT_EQ(settings_.ReadInteger("settings", "FormatCode", -1), kFirstRunFormatCode);
    EXPECT_EQ(main_.EditText(), kFirstRunFormatName);
}

// The old spelling is stored together with code 303. The edit shows the current spelling, and the
// selected row carries code 303.
TEST_F(FormatChooserTest, ANameStoredWithAnOldSpellingIsShownAndSelected) {
    ASSERT_TRUE(settings_.WriteValues(
        "settings", {{"FormatName", "WMA - Windows Meida Audio (*.wma)"}, {"FormatCode", "303"}}));
    main_.BuildFormatList();
    EXPECT_EQ(main_.EditText(), "WMA - Windows Media Audio (*.wma)");
    main_.Expand(3);
    main_.Toggle(false);
    ASSERT_GE(main_.SelectedRow(), 0);
    EXPECT_EQ(main_.Rows()[main_.SelectedRow()].Info.Code, 303);
}

// Only a name is stored here. While its category is collapsed, the edit shows the name but
// SelectedRow stays -1. Once category 2 is expanded and the list opened, that row is selected.
TEST_F(FormatChooserTest, ChoiceInACollapsedCategoryShowsTheNameWithoutARow) {
    ASSERT_TRUE(settings_.WriteString("settings", "FormatName", "AVI Video (*.avi)"));
    main_.BuildFormatList();
    EXPECT_EQ(main_.EditText(), "AVI Video (*.avi)");
    EXPECT_EQ(main_.SelectedRow(), -1);
    main_.Expand(2);
    main_.Toggle(false);
    EXPECT_EQ(main_.Rows()[main_.SelectedRow()].Text, "AVI Video (*.avi)");
}

} // namespace
