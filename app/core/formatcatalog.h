// The fixed catalogue of output formats: categories with their header texts
// and entries with their FormatCodes and display names. The texts are shown
// to the user and matched against the stored FormatName exactly as written.
#pragma once

#include <span>
#include <string>
#include <string_view>

struct TCatalogEntry {
    int FormatCode;
    std::string_view Name;
};

struct TCatalogCategory {
    std::string_view Header;
    std::span<const TCatalogEntry> Entries; // entry index = position
};

// The categories in index order.
std::span<const TCatalogCategory> FormatCatalogue();

// The format a first run converts to before the user has chosen one. It is
// not a catalogue entry, so the chooser shows its name with no row selected.
inline constexpr int kFirstRunFormatCode = 1;
inline constexpr std::string_view kFirstRunFormatName = "Apple iPod Video MPEG-4 Movie (*.mp4)";

// Limits of the chooser's name table.
inline constexpr int kMaxCategories = 51;
inline constexpr int kMaxEntriesPerCategory = 31;

// category x 100 + entry.
constexpr int FormatCodeOf(int category, int entry) {
    return category * 100 + entry;
}
// "formatInfo" followed by the code in decimal.
std::string FormatSectionName(int formatCode);
// The catalogue entry with that code; null when there is none.
const TCatalogEntry* FindCatalogEntry(int formatCode);
