// Reading and writing one INI file, key by key, with nothing cached.
//
// Every call opens the file, does its work and closes it again, so a value
// written anywhere is seen by the next read everywhere. Rules callers rely on:
//  - section and key names compare without regard to (ASCII) case;
//  - a missing file, section or key gives the caller's default, and so does
//    an integer value that is not a valid decimal 32-bit integer;
//  - a value is the text after the first "=" of its line, blanks (spaces and
//    tabs) removed at both ends; lines starting with ";" or "#" are comments;
//  - integers are written in decimal, Booleans as 1 and 0 (any non-zero
//    integer reads as true);
//  - a write creates the folder, file, section and key as needed and is on
//    disk when it returns. The new contents go to a temporary file in the
//    same folder, which is synced and renamed over the old file, so a crash
//    or a full disk never leaves a half-written file. Comments, blank lines
//    and the order of sections and keys are kept.
// When a section or key appears twice, the first one counts (for reads and
// writes alike). Only a regular file of at most kMaxIniFileSize bytes is
// read: anything else in its place (a folder, a pipe, a device, a link to
// one) reads as a failure, every key giving its default, and is never
// replaced by a write.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TIniValues = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kMaxIniFileSize = size_t{4} << 20;

class TIniFile {
public:
    explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    bool SectionExists(std::string_view section) const;
    // Section names in file order (first spelling of each).
    std::vector<std::string> ReadSections() const;
    // The keys and values of a section in file order.
    TIniValues ReadSection(std::string_view section) const;

    // Each write returns false when the file could not be written; the old
    // file is then untouched and LastError() says why. Names and values that
    // would not read back as written (line breaks, blanks at either end, "="
    // or a leading "[", ";", "#" or UTF-8 byte order mark in a key, "]" in a
    // section) are refused the same way.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    // Writes several keys of one section in a single replacement of the file.
    bool WriteValues(std::string_view section, const TIniValues& values);

    // Text of the last failed write, empty after a successful one.
    const std::string& LastError() const { return lastError_; }

private:
    std::string fileName_;
    std::string lastError_;
};

// True when the two names are equal without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

// Sets `key` (any letter case) in `values` to `value`, appending it when
// it is not there yet.
void SetIniValue(TIniValues& values, std::string_view key, std::string value);
// The text with spaces and tabs removed at both ends.
std::string_view TrimBlanks(std::string_view s);
// Parses a whole decimal 32-bit integer with an optional sign; false when the
// text is anything else.
bool ParseInteger(std::string_view text, int& value);

// Replaces `fileName` with `contents` through a synced temporary file and a
// rename; creates missing folders (mode 0700). An existing file keeps its
// permissions; a read-only file is refused. On failure the old file is left
// as it was and `error` holds a message naming the file.
bool ReplaceFileContents(const std::string& fileName, std::string_view contents,
                         std::string& error);
