// The format chooser's behaviour, without the widgets: the rows of the
// drop-down list (category headers that collapse and expand, and the format
// entries under them), the choice, the persisted collapse states and the
// size of the open list. The main window and the settings dialog each own
// one; the widgets draw its rows and forward presses to it.
#pragma once

#include "formatcatalog.h"
#include "globalobject.h"
#include "inifile.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// One row of the list.
struct TItemInfo {
    bool IsFormat = false;   // a format entry
    bool IsCategory = false; // a category header
    bool Collapsed = false;  // on headers: the entries are not shown
    int Code = 0;            // header: category index; entry: FormatCode
};

struct TChooserRow {
    std::string Text;
    TItemInfo Info;
};

enum class TChooserKind {
    MainWindow,     // a choice is stored in the settings file at once
    SettingsDialog, // a choice only changes CurFormatName / CurFormatCode
};

// Collapse states of the categories, and the dialog's first-run name.
inline constexpr std::string_view kFormatListSection = "lstformat";
inline constexpr std::string_view kDialogDefaultFormatName = kFirstRunFormatName;

class TFormatChooser {
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kExpanderWidth = 20;

    TFormatChooser(TChooserKind kind, TIniFile& settings) : kind_(kind), settings_(settings) {}

    // Refills the rows from the catalogue and the stored collapse states,
    // shows the chosen name and selects its row (by text).
    void BuildFormatList();
    // Stores the collapse state of every header.
    bool SaveFormatListState();

    // Opens the list when hidden (selecting the row of the current choice),
    // hides it when shown. `fromArrow`: the arrow button was clicked, which
    // also puts the stored name into the text box on the main window.
    void Toggle(bool fromArrow);
    // Hides the list (focus lost, a click elsewhere in the application).
    void Close() { visible_ = false; }

    // Mouse over row `row`: it becomes the highlighted row.
    void HotTrack(int row);
    // A press at row `row`, `x` pixels from the list's left edge.
    void Press(int row, int x);
    // A double click on row `row`.
    void DoubleClick(int row);

    // Expands or collapses the header at `row`; nothing for other rows.
    void Expand(int row);
    void Collapse(int row);

    // Height of the open list in pixels, and whether it opens upwards (main
    // window: its bottom on the text box's top) or downwards (dialog).
    int DropHeight() const;
    bool OpensUpwards() const { return kind_ == TChooserKind::MainWindow; }

    const std::vector<TChooserRow>& Rows() const { return rows_; }
    int SelectedRow() const { return selected_; }
    bool Visible() const { return visible_; }
    // What the read-only text box shows.
    const std::string& EditText() const { return editText_; }

    // The settings dialog's pending choice, written by the dialog on OK.
    std::string CurFormatName;
    std::string CurFormatCode;

    // Called after the user chose an entry (the dialog reloads its lists).
    std::function<void()> OnChosen;

private:
    std::string StoredName() const;
    void SelectByText(const std::string& text);
    void Choose(int row);

    TChooserKind kind_;
    TIniFile& settings_;
    std::vector<TChooserRow> rows_;
    // Entry names per category and entry index; "" means no entry.
    std::array<std::array<std::string, kMaxCategories>, kMaxCategories> entryNames_{};
    int selected_ = -1;
    bool visible_ = false;
    std::string editText_;
};
