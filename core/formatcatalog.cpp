/*
 * Holds the catalogue as constant arrays, one per category, joined in kCategories in the order
 * that gives each category its index. Lookups walk these arrays. FindCatalogEntry scans every
 * category for a code, CanonicalFormatName maps a few stored names to today's texts, and
 * FormatSectionName builds the settings section name of a code.
 */
#include "formatcatalog.h"

#include <utility>

namespace {

// Category 0: its single entry has code 0, which is FormatCodeOf(0, 0).
constexpr TCatalogEntry kWindowsMedia[] = {
    {0, "WMV Video(*.wmv)"},
};

// Category 1: entries 0 and 1 follow the category x 100 + entry rule, while the first-run entry at
// position 2 keeps code 1 instead of 102.
constexpr TCatalogEntry kMpeg4[] = {
    {100, "MPEG-4 Video(*.mp4)"},
    {101, "H.264/MPEG-4 AVC Video(*.mp4)"},
    // The format a first run converts to, so that it can be chosen again.
    {kFirstRunFormatCode, kFirstRunFormatName},
};

constexpr TCatalogEntry kGeneralVideo[] = {
    {200, "MPEG-1 Video (*.mpg)"},
    {201, "MPEG-2 Video (*.mpg)"},
    {202, "MPEG-4 Video (*.mp4)"},
    {203, "H.264/MPEG-4 AVC Video (*.mp4)"},
    {204, "AVI Video (*.avi)"},
    {205, "WMV Video (*.wmv)"},
    {206, "Divx Video (*.avi)"},
    {207, "Xvid Video (*.avi)"},
    {208, "DV - NTSC -Digital Video Format (*.dv)"},
    {209, "DV - PAL -Digital Video Format (*.dv)"},
};

// Category 3, codes 300 to 306 in entry order.
constexpr TCatalogEntry kGeneralAudio[] = {
    {300, "MP3 MPEG Layer-3 Audio (*.mp3)"}, {301, "AAC Advanced Audio Codec (*.aac)"},
    {302, "M4A MPEG-4 Audio (*.m4a)"},       {303, "WMA - Windows Media Audio (*.wma)"},
    {304, "WAV - Waveform Audio (*.wav)"},   {305, "OGG Vorbis Audio Codec (*.ogg)"},
    {306, "AC-3 Audio Codec (*.ac3)"},
};

// Today's codecs and containers: the high-efficiency video codecs, Opus
// and FLAC sound, Matroska and WebM, and a stream copy.
constexpr TCatalogEntry kModern[] = {
    {400, "MKV Video H.264 + AAC (*.mkv)"},
    {401, "MKV Video H.265/HEVC + AAC (*.mkv)"},
    {402, "MP4 Video H.265/HEVC + AAC (*.mp4)"},
    {403, "WebM Video VP9 + Opus (*.webm)"},
    {404, "WebM Video AV1 + Opus (*.webm)"},
    {405, "MKV Video AV1 + Opus (*.mkv)"},
    {406, "Copy streams into MKV (*.mkv)"},
    {407, "FLAC Free Lossless Audio (*.flac)"},
    {408, "Opus Audio (*.opus)"},
    {409, "MKA Matroska Audio (*.mka)"},
};

// The position here is the category index. The hundreds of the codes follow it, and the chooser
// stores each category's collapsed state under it, so a reordering changes both.
constexpr TCatalogCategory kCategories[] = {
    {"Windows Media Video", kWindowsMedia},
    {"MPEG-4 Video Formats", kMpeg4},
    {"General Video Formats", kGeneralVideo},
    {"General Audio Formats", kGeneralAudio},
    {"Modern formats", kModern},
};

} // namespace

std::span<const TCatalogCategory> FormatCatalogue() {
    return kCategories;
}

std::string FormatSectionName(int formatCode) {
    // For example, code 203 gives "formatInfo203".
    return "formatInfo" + std::to_string(formatCode);
}

std::string_view CanonicalFormatName(std::string_view name) {
    // Names stored by earlier versions, with their spelling mistakes.
    static constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
        {"AAC Advenced Audio Codec (*.aac)", "AAC Advanced Audio Codec (*.aac)"},
        {"WMA - Windows Meida Audio (*.wma)", "WMA - Windows Media Audio (*.wma)"},
        {"iPod Video MPEG-4", kFirstRunFormatName},
    };
    // Only an exact match of a whole stored name is replaced.
    for (const auto& [old, now] : kRenamed)
        if (name == old)
            return now;
    return name;
}

// A linear scan in catalogue order that returns the first entry with the code, so code 1 is found
// in the MPEG-4 category.
const TCatalogEntry* FindCatalogEntry(int formatCode) {
    for (const TCatalogCategory& category : kCategories)
        for (const TCatalogEntry& entry : category.Entries)
            if (entry.FormatCode == formatCode)
                return &entry;
    // Reached for a code no entry carries, such as 102.
    return nullptr;
}
