/*
 * Keeps the drop-down format list of the main window or the settings dialog as a flat vector of
 * rows: a header per category, followed by its entries while it is expanded. BuildFormatList fills
 * the rows from the catalogue and the stored collapsed states. Press, DoubleClick, Expand and
 * Collapse then edit the rows while keeping selected_ on the same row. Choose saves the chosen
 * name and code to the settings for the main window, or to CurFormatName and CurFormatCode for the
 * settings dialog. The stored name, made canonical, selects the row whose trimmed text matches it.
 */
#include "formatchooser.h"

namespace {

bool SameTextTrimmed(std::string_view a, std::string_view b) {
    return SameText(TrimBlanks(a), TrimBlanks(b));
}

// The code of entry `entry` of category `category` (the names table is
// filled from the catalogue in its order).
int EntryCode(int category, int entry) {
    // Reads the code stored in the catalogue, so the first-run entry gives 1 and not
    // FormatCodeOf(1, 2).
    return FormatCatalogue()[static_cast<size_t>(category)]
        .Entries[static_cast<size_t>(entry)]
        .FormatCode;
}

} // namespace

// The settings dialog shows its own unsaved choice. The main window shows the saved FormatName, or
// the first-run name when none is saved.
std::string TFormatChooser::StoredName() const {
    if (kind_ == TChooserKind::SettingsDialog)
        return std::string(CanonicalFormatName(CurFormatName));
    return std::string(CanonicalFormatName(
        settings_.ReadString(kSettingsSection, "FormatName", kFirstRunFormatName)));
}

void TFormatChooser::BuildFormatList() {
    // Names are cleared first so that Expand inserts only entries of the current catalogue.
    for (auto& category : entryNames_)
        category.fill(std::string());
    visible_ = false;
    rows_.clear();
    selected_ = -1;

    const auto catalogue = FormatCatalogue();
    for (size_t c = 0; c < catalogue.size(); ++c) {
        const int category = static_cast<int>(c);
        // A category counts as collapsed unless the settings say otherwise. Its key is the
        // category index written in decimal.
        const bool collapsed =
            settings_.ReadBool(kFormatListSection, std::to_string(category), true);
        TChooserRow header{std::string(catalogue[c].Header), {}};
        header.Info.IsCategory = true;
        header.Info.Collapsed = collapsed;
        header.Info.Code = category;
        rows_.push_back(header);
        const auto& entries = catalogue[c].Entries;
        // Names are kept for collapsed categories too, so Expand can insert them later. Entries
        // beyond kMaxEntriesPerCategory are dropped.
        for (size_t e = 0; e < entries.size() && e < kMaxEntriesPerCategory; ++e)
            entryNames_[c][e] = std::string(entries[e].Name);
        if (collapsed)
            continue;
        for (int e = 0; e < kMaxEntriesPerCategory; ++e) {
            if (entryNames_[c][e].empty())
                continue;
            TChooserRow row{entryNames_[c][e], {}};
            row.Info.IsFormat = true;
            row.Info.Code = EntryCode(category, e);
            rows_.push_back(row);
        }
    }
    // When the stored name lies in a collapsed category, no row matches and nothing is selected.
    editText_ = StoredName();
    SelectByText(editText_);
}

bool TFormatChooser::SaveFormatListState() {
    TIniValues values;
    // Only headers are written, "1" for collapsed and "0" for expanded, under the same keys
    // BuildFormatList reads.
    for (const TChooserRow& row : rows_)
        if (row.Info.IsCategory)
            values.emplace_back(std::to_string(row.Info.Code), row.Info.Collapsed ? "1" : "0");
    return settings_.WriteValues(kFormatListSection, values);
}

void TFormatChooser::SelectByText(const std::string& text) {
    selected_ = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        // Every row's text is compared, headers included, and the first match wins.
        if (SameTextTrimmed(rows_[i].Text, text)) {
            selected_ = static_cast<int>(i);
            return;
        }
    }
}

// A call while the list is shown only hides it.
void TFormatChooser::Toggle(bool fromArrow) {
    if (visible_) {
        visible_ = false;
        return;
    }
    const std::string name = StoredName();
    // Opening the list with the arrow in the main window puts the stored name back into the edit
    // text.
    if (kind_ == TChooserKind::MainWindow && fromArrow)
        editText_ = name;
    SelectByText(name);
    visible_ = true;
}

void TFormatChooser::HotTrack(int row) {
    if (row >= 0 && row < static_cast<int>(rows_.size()))
        selected_ = row;
}

void TFormatChooser::Press(int row, int x) {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    const TItemInfo& info = rows_[row].Info;
    // A press in a header's expander strip toggles it. A press elsewhere on a header does nothing,
    // and a press on an entry chooses it.
    if (x < kExpanderWidth && info.IsCategory) {
        if (info.Collapsed)
            Expand(row);
        else
            Collapse(row);
        return;
    }
    if (info.IsFormat)
        Choose(row);
}

void TFormatChooser::DoubleClick(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !rows_[row].Info.IsCategory)
        return;
    if (rows_[row].Info.Collapsed)
        Expand(row);
    else
        Collapse(row);
}

void TFormatChooser::Choose(int row) {
    const TChooserRow chosen = rows_[row];
    const std::string code = std::to_string(chosen.Info.Code);
    if (kind_ == TChooserKind::MainWindow) {
        // The main window saves the name and the code together, the code as decimal text.
        settings_.WriteValues(kSettingsSection,
                              {{"FormatName", chosen.Text}, {"FormatCode", code}});
    } else {
        CurFormatName = chosen.Text;
        CurFormatCode = code;
    }
    editText_ = chosen.Text;
    selected_ = row;
    visible_ = false;
    // Runs after the list is hidden and the new choice is recorded.
    if (OnChosen)
        OnChosen();
}

void TFormatChooser::Expand(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !rows_[row].Info.IsCategory ||
        !rows_[row].Info.Collapsed)
        return;
    const int category = rows_[row].Info.Code;
    // A header's code is its category index, which indexes entryNames_.
    if (category < 0 || category >= kMaxCategories)
        return;
    int at = row + 1;
    for (int e = 0; e < kMaxEntriesPerCategory; ++e) {
        const std::string& name = entryNames_[category][e];
        if (name.empty())
            continue;
        TChooserRow entry{name, {}};
        entry.Info.IsFormat = true;
        entry.Info.Code = EntryCode(category, e);
        rows_.insert(rows_.begin() + at++, entry);
        // A selection at or below the insertion point moves down one row. For example, with the
        // header at 2 and selected_ at 5, inserting at 3 makes it 6, while a selected header stays
        // put.
        if (selected_ >= at - 1)
            ++selected_;
    }
    rows_[row].Info.Collapsed = false;
}

void TFormatChooser::Collapse(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !rows_[row].Info.IsCategory)
        return;
    bool removed = false;
    // Removes the run of entry rows below the header and stops at the next header. A removed
    // selected entry clears the selection.
    while (row + 1 < static_cast<int>(rows_.size()) && rows_[row + 1].Info.IsFormat) {
        rows_.erase(rows_.begin() + row + 1);
        if (selected_ == row + 1)
            selected_ = -1;
        else if (selected_ > row + 1)
            --selected_;
        removed = true;
    }
    // A header with no entry rows below it keeps its flag.
    if (removed)
        rows_[row].Info.Collapsed = true;
}

int TFormatChooser::DropHeight() const {
    // The height is capped at 422 pixels in the main window and 247 in the dialog. Below the cap
    // it is one row taller than the content: 5 rows give 6 × kRowHeight.
    const int limit = kind_ == TChooserKind::MainWindow ? 422 : 247;
    const int content = static_cast<int>(rows_.size()) * kRowHeight;
    return content > limit ? limit : content + kRowHeight;
}
