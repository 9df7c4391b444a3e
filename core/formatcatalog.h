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

// The format a first run converts to before the user has chosen one; it is
// also an entry of the MPEG-4 category, where its code does not follow the
// category x 100 + entry rule of the others.
inline constexpr int kFirstRunFormatCode = 1;
inline constexpr std::string_view kFirstRunFormatName = "Apple iPod Video MPEG-4 Movie (*.mp4)";

// Limits of the chooser's name table.
inline constexpr int kMaxCategories = 51;
inline constexpr int kMaxEntriesPerCategory = 31;

// category x 100 + entry: the code of every entry but the first-run one.
constexpr int FormatCodeOf(int category, int entry) {
    return category * 100 + entry;
}
// "formatInfo" followed by the code in decimal.
std::string FormatSectionName(int formatCode);
// The name shown for a stored FormatName: names stored with the spelling of
// earlier versions give today's; any other name is returned as it is.
std::string_view CanonicalFormatName(std::string_view name);
// The catalogue entry with that code; null when there is none.
const TCatalogEntry* FindCatalogEntry(int formatCode);
