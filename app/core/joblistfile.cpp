/*
 * Saves the job list as line-based text and reads it back. The text is a header line, a batch
 * state line, then a "[row]" section per job followed by a "[layer]" section per watermark, each
 * made of key=value lines. Keys and value conversions come from the two field tables, so writing
 * and reading share one description of each record. Restore reads and parses the file, renames a
 * damaged one to a free name, and appends rows not already listed, marking done and vanished
 * files. Save writes only when the text differs from what was last read or written.
 */
#include "joblistfile.h"

#include "globalobject.h"
#include "inifile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

constexpr std::string_view kHeader = "PlumoJobList 1";
constexpr size_t kMaxListFile = 64u << 20; // far more than any list of files

// Backslash, newline and carriage return become two-character escapes so every value stays on one
// line; a value "a", newline, "b" is written as a, backslash, n, b.
std::string Escaped(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Reverses Escaped. A lone trailing backslash or any escape other than \\, \n and \r fails the
// value, and with it the whole list.
bool Unescaped(std::string_view value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size())
            return false;
        switch (value[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            return false;
        }
    }
    return true;
}

// The whole text must be one number of type T, so "12x", "" and out-of-range values fail.
// from_chars takes a leading '-' for signed types but no '+' or spaces.
template <typename T> bool ParseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Only "0" and "1" are taken; "true" or " 1" fail.
bool ParseFlag(std::string_view text, bool& value) {
    if (text != "0" && text != "1")
        return false;
    value = text == "1";
    return true;
}

// One field of a saved record: its key, how it is written and read back.
template <typename R> struct TField {
    const char* Key;
    std::function<std::string(const R&)> Write;
    std::function<bool(R&, std::string_view)> Read;
};

// One lambda pair per pointer to member serves every member of that type, and the key ties the two
// directions together.
template <typename R, typename T> TField<R> Number(const char* key, T R::*member) {
    return {key, [member](const R& r) { return std::to_string(r.*member); },
            [member](R& r, std::string_view v) { return ParseNumber(v, r.*member); }};
}
template <typename R> TField<R> Flag(const char* key, bool R::*member) {
    return {key, [member](const R& r) { return std::string(r.*member ? "1" : "0"); },
            [member](R& r, std::string_view v) { return ParseFlag(v, r.*member); }};
}
template <typename R> TField<R> Text(const char* key, std::string R::*member) {
    return {key, [member](const R& r) { return Escaped(r.*member); },
            [member](R& r, std::string_view v) { return Unescaped(v, r.*member); }};
}

// A row and its job as one record.
struct TRowRecord {
    // The row must own a Record, because Job() dereferences it without a check.
    TJobRow* Row;
    TlvFilesRecord& Job() const { return *Row->Record; }
};

// The Row and Job variants differ only in whether the member lives on the row or on its job
// record, so one table can hold both kinds.
template <typename T> TField<TRowRecord> RowNumber(const char* key, T TJobRow::*member) {
    return {key, [member](const TRowRecord& r) { return std::to_string(r.Row->*member); },
            [member](TRowRecord& r, std::string_view v) { return ParseNumber(v, r.Row->*member); }};
}
template <typename T> TField<TRowRecord> JobNumber(const char* key, T TlvFilesRecord::*member) {
    return {
        key, [member](const TRowRecord& r) { return std::to_string(r.Job().*member); },
        [member](TRowRecord& r, std::string_view v) { return ParseNumber(v, r.Job().*member); }};
}
TField<TRowRecord> RowText(const char* key, std::string TJobRow::*member) {
    return {key, [member](const TRowRecord& r) { return Escaped(r.Row->*member); },
            [member](TRowRecord& r, std::string_view v) { return Unescaped(v, r.Row->*member); }};
}
TField<TRowRecord> JobText(const char* key, std::string TlvFilesRecord::*member) {
    return {key, [member](const TRowRecord& r) { return Escaped(r.Job().*member); },
            [member](TRowRecord& r, std::string_view v) { return Unescaped(v, r.Job().*member); }};
}
TField<TRowRecord> RowFlag(const char* key, bool TJobRow::*member) {
    return {key, [member](const TRowRecord& r) { return std::string(r.Row->*member ? "1" : "0"); },
            [member](TRowRecord& r, std::string_view v) { return ParseFlag(v, r.Row->*member); }};
}
TField<TRowRecord> JobFlag(const char* key, bool TlvFilesRecord::*member) {
    return {key, [member](const TRowRecord& r) { return std::string(r.Job().*member ? "1" : "0"); },
            [member](TRowRecord& r, std::string_view v) { return ParseFlag(v, r.Job().*member); }};
}

// Keys are written in this order in every [row] section. Reading does not depend on the order, and
// a key given twice keeps its last value.
const std::vector<TField<TRowRecord>>& RowFields() {
    static const std::vector<TField<TRowRecord>> fields = {
        RowText("file", &TJobRow::Caption),
        RowFlag("checked", &TJobRow::Checked),
        RowFlag("done", &TJobRow::Done),
        RowText("output", &TJobRow::OutputFile),
        RowText("length", &TJobRow::Length),
        RowText("trimmedlength", &TJobRow::TrimmedLength),
        RowNumber("durationus", &TJobRow::DurationUs),
        JobText("source", &TlvFilesRecord::SourceFile),
        JobNumber("trimstart", &TlvFilesRecord::TrimStart),
        JobNumber("trimlength", &TlvFilesRecord::TrimLength),
        JobText("zoom", &TlvFilesRecord::ZoomMode),
        JobNumber("croptop", &TlvFilesRecord::CropTop),
        JobNumber("cropleft", &TlvFilesRecord::CropLeft),
        JobNumber("cropbottom", &TlvFilesRecord::CropBottom),
        JobNumber("cropright", &TlvFilesRecord::CropRight),
        JobNumber("viewcroptop", &TlvFilesRecord::ViewCropTop),
        JobNumber("viewcropleft", &TlvFilesRecord::ViewCropLeft),
        JobNumber("viewcropbottom", &TlvFilesRecord::ViewCropBottom),
        JobNumber("viewcropright", &TlvFilesRecord::ViewCropRight),
        JobNumber("brightness", &TlvFilesRecord::Brightness),
        JobNumber("contrast", &TlvFilesRecord::Contrast),
        JobNumber("saturation", &TlvFilesRecord::Saturation),
        JobNumber("exposure", &TlvFilesRecord::Exposure),
        JobFlag("processtext", &TlvFilesRecord::ProcessText),
        JobFlag("processimage", &TlvFilesRecord::ProcessImage),
    };
    return fields;
}

// A watermark layer with its font.
TField<TWmRec> FontNumber(const char* key, int TWmFont::*member) {
    return {key, [member](const TWmRec& r) { return std::to_string(r.Font.*member); },
            [member](TWmRec& r, std::string_view v) { return ParseNumber(v, r.Font.*member); }};
}
TField<TWmRec> FontFlag(const char* key, bool TWmFont::*member) {
    return {key, [member](const TWmRec& r) { return std::string(r.Font.*member ? "1" : "0"); },
            [member](TWmRec& r, std::string_view v) { return ParseFlag(v, r.Font.*member); }};
}

// Keys are written in this order after every [layer] line, and text, fontname and imagefile go
// through the same escaping as row texts.
const std::vector<TField<TWmRec>>& LayerFields() {
    static const std::vector<TField<TWmRec>> fields = {
        Text("text", &TWmRec::Text),
        {"fontname", [](const TWmRec& r) { return Escaped(r.Font.Name); },
         [](TWmRec& r, std::string_view v) { return Unescaped(v, r.Font.Name); }},
        FontNumber("fontsize", &TWmFont::Size),
        FontFlag("fontbold", &TWmFont::Bold),
        FontFlag("fontitalic", &TWmFont::Italic),
        FontFlag("fontunderline", &TWmFont::Underline),
        FontFlag("fontstrikeout", &TWmFont::StrikeOut),
        {"fontcolor", [](const TWmRec& r) { return std::to_string(r.Font.Color); },
         [](TWmRec& r, std::string_view v) { return ParseNumber(v, r.Font.Color); }},
        Number("textleft", &TWmRec::TextLeft),
        Number("texttop", &TWmRec::TextTop),
        Number("textwidth", &TWmRec::TextWidth),
        Number("textheight", &TWmRec::TextHeight),
        Number("textopacity", &TWmRec::TextOpacity),
        Number("backcolor", &TWmRec::BackColor),
        Flag("hasbackcolor", &TWmRec::HasBackColor),
        Text("imagefile", &TWmRec::ImageFile),
        Number("imageleft", &TWmRec::ImageLeft),
        Number("imagetop", &TWmRec::ImageTop),
        Number("imagewidth", &TWmRec::ImageWidth),
        Number("imageheight", &TWmRec::ImageHeight),
        Number("imageopacity", &TWmRec::ImageOpacity),
        Number("kind", &TWmRec::LayerKind),
        Number("start", &TWmRec::StartTime),
        Number("end", &TWmRec::EndTime),
    };
    return fields;
}

// The first field with a matching key reads the value. A key no field knows is skipped and counts
// as success, so a file with extra keys still loads.
template <typename R>
bool ReadField(const std::vector<TField<R>>& fields, R& record, std::string_view key,
               std::string_view value, std::string& error) {
    for (const TField<R>& field : fields)
        if (key == field.Key) {
            if (field.Read(record, value))
                return true;
            error = "bad value for \"" + std::string(key) + "\"";
            return false;
        }
    return true; // a field of a later version: left out
}

} // namespace

// The list lives under XDG_DATA_HOME when that is an absolute path, and under ~/.local/share
// otherwise. A relative or empty XDG_DATA_HOME is ignored, and with no home folder the result is
// empty.
std::string DefaultJobListFile() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    if (data && data[0] == '/') {
        folder = data;
    } else {
        const std::string home = HomeFolder();
        if (home.empty())
            return {};
        folder = home + "/.local/share";
    }
    return folder + "/plumo/joblist.txt";
}

// Rows without a job record are left out of the text entirely, since their job fields could not be
// written.
std::string JobListText(const TJobList& jobs, bool batchRunning) {
    std::ostringstream out;
    out << kHeader << "\n";
    // ParseJobList reads batch only when it comes before the first [row].
    out << "batch=" << (batchRunning ? "running" : "idle") << "\n";
    for (int i = 0; i < jobs.Count(); ++i) {
        // The fields read the row through a non-const view; nothing is changed.
        TRowRecord record{const_cast<TJobRow*>(&jobs.Row(i))};
        if (!record.Row->Record)
            continue;
        out << "[row]\n";
        for (const auto& field : RowFields())
            out << field.Key << "=" << field.Write(record) << "\n";
        for (const TWmRec& layer : record.Job().WaterMarks) {
            out << "[layer]\n";
            for (const auto& field : LayerFields())
                out << field.Key << "=" << field.Write(layer) << "\n";
        }
    }
    return out.str();
}

bool ParseJobList(std::string_view text, std::vector<TJobRow>& rows, bool& batchRunning,
                  std::string& error) {
    rows.clear();
    batchRunning = false;
    size_t lineNumber = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        rows.clear();
        return false;
    };
    TWmRec* layer = nullptr;
    while (!text.empty()) {
        // A last line without '\n' is still taken. A trailing '\r' stays in the line, so a file
        // with CRLF line ends fails at the header.
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != kHeader) {
                error = "it is not a file list of this program";
                return false;
            }
            continue;
        }
        if (line.empty())
            continue;
        if (line == "[row]") {
            TJobRow row;
            row.Record = std::make_unique<TlvFilesRecord>();
            rows.push_back(std::move(row));
            // The layer pointer is dropped at every new row, because pushing a row may move the
            // earlier rows and their watermarks.
            layer = nullptr;
            continue;
        }
        if (line == "[layer]") {
            if (rows.empty())
                return fail("a watermark layer outside a row");
            layer = &rows.back().Record->WaterMarks.emplace_back();
            continue;
        }
        // The line is split at the first '=', so values may contain '='. A line starting with '='
        // has no key and fails.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return fail("not a \"key=value\" line");
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // Before the first row only batch is read; any other key there is skipped.
        if (rows.empty()) {
            if (key == "batch") {
                if (value != "running" && value != "idle")
                    return fail("bad value for \"batch\"");
                batchRunning = value == "running";
            }
            continue;
        }
        std::string why;
        // Keys after a [layer] go to that layer only, so a row key placed there is skipped as
        // unknown instead of reaching the row.
        const bool read = layer ? ReadField(LayerFields(), *layer, key, value, why) : [&] {
            TRowRecord record{&rows.back()};
            return ReadField(RowFields(), record, key, value, why);
        }();
        if (!read)
            return fail(why);
    }
    // Reached only for an empty text. A text of just the header passes with zero rows.
    if (lineNumber == 0) {
        error = "it is empty";
        return false;
    }
    // Every row needs a non-empty file key, because Restore uses Caption to find duplicates and to
    // check that the file is still there.
    for (const TJobRow& row : rows)
        if (row.Caption.empty()) {
            error = "a row without a file";
            rows.clear();
            return false;
        }
    return true;
}

namespace {

// stat comes first so a missing file (missing set) can be told apart from other faults. It also
// lets a directory or anything larger than kMaxListFile be refused before reading.
bool ReadWholeFile(const std::string& path, std::string& text, bool& missing, std::string& error) {
    missing = false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        missing = errno == ENOENT;
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "it is not a regular file";
        return false;
    }
    if (static_cast<size_t>(st.st_size) > kMaxListFile) {
        error = "it is too large to be a file list";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "it cannot be read";
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// path + ".damaged", or ".damaged.N" when that is taken.
std::string AsideName(const std::string& path) {
    // Tries .damaged, .damaged.1, .damaged.2 and so on with lstat until a name is free, so no
    // earlier set-aside file is overwritten. A dangling symlink counts as taken.
    std::string name = path + ".damaged";
    struct stat st {};
    for (int n = 1; lstat(name.c_str(), &st) == 0; ++n)
        name = path + ".damaged." + std::to_string(n);
    return name;
}

} // namespace

// A missing file gives an empty result with no notice, while an unreadable or malformed one is
// renamed aside and explained in Notice. Rows already in jobs by Caption are skipped, and the rest
// lose their progress text. Done rows are marked done and are unchecked when the batch was
// running. Rows whose file is gone are marked missing and unchecked, and an empty SourceFile falls
// back to the Caption.
TJobListFile::TRestored TJobListFile::Restore(TJobList& jobs) {
    TRestored restored;
    std::string text, error;
    bool missing = false;
    std::vector<TJobRow> rows;
    bool batchRunning = false;
    if (!ReadWholeFile(path_, text, missing, error) ||
        !ParseJobList(text, rows, batchRunning, error)) {
        if (missing)
            return restored;
        const std::string aside = AsideName(path_);
        // When rename fails, the errno it set is the reason shown in the notice.
        if (std::rename(path_.c_str(), aside.c_str()) == 0)
            restored.Notice = "The saved file list " + path_ + " could not be read (" + error +
                              "). It was set aside as " + aside + "; the list starts empty.";
        else
            restored.Notice = "The saved file list " + path_ + " could not be read (" + error +
                              ") and could not be set aside (" + std::strerror(errno) +
                              "); the list starts empty.";
        return restored;
    }
    // The text just read counts as already written, so saving an unchanged list does not rewrite
    // the file.
    written_ = text;
    for (TJobRow& row : rows) {
        if (jobs.Contains(row.Caption))
            continue;
        row.Progress.clear();
        row.ProgressDetail.clear();
        if (row.Done) {
            row.Progress = std::string(kRowDone);
            if (batchRunning)
                row.Checked = false;
            ++restored.Done;
        }
        // This check comes after the done one, so a done row whose file is gone shows the missing
        // state and is counted in both Done and Missing.
        if (!IsRegularFile(row.Caption)) {
            row.Progress = std::string(kRowMissing);
            row.ProgressDetail = "The file is no longer there";
            row.Checked = false;
            ++restored.Missing;
        }
        if (row.Record->SourceFile.empty())
            row.Record->SourceFile = row.Caption;
        jobs.Append(std::move(row));
        ++restored.Rows;
    }
    return restored;
}

// The full new text is compared with the last one read or written, and nothing is touched when
// they match. written_ changes only after the replacement succeeds, so a failed save is tried
// again on the next call.
bool TJobListFile::Save(const TJobList& jobs, bool batchRunning, std::string& error) {
    std::string text = JobListText(jobs, batchRunning);
    if (text == written_)
        return true;
    if (!ReplaceFileContents(path_, text, error))
        return false;
    written_ = std::move(text);
    return true;
}
