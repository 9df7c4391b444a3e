/*
 * Saves the job list as line-based text and reads it back. The text is a header line, a "batch="
 * line, then one "[row]" block of key=value lines per job, each followed by "[layer]" blocks for
 * that job's watermark layers. Two static field tables tie each key to a member of the row, of its
 * record or of a layer, and both the writer and the parser walk those tables, so a key added to a
 * table is both written and read. TJobListFile::Restore reads and parses the file, appends the
 * rows not already listed and keeps the text in written_; Save rebuilds the text and writes it
 * only when it differs from written_.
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
#include <type_traits>

namespace {

// ParseJobList compares the first line with this exactly, so a file whose lines end in "\r\n"
// fails on its header.
constexpr std::string_view kHeader = "PlumoJobList 1";
// 64 << 20 is 67108864 bytes; ReadWholeFile refuses a larger file from its size alone, before
// reading any of it.
constexpr size_t kMaxListFile = 64u << 20; // far more than any list of files

// The backslash is doubled so that Unescaped can tell an escape from a literal backslash, and line
// breaks are escaped so that a value never splits its key=value line; "C:\x" becomes "C:\\x".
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

// The exact inverse of Escaped. It returns false for a lone trailing backslash or an unknown
// escape such as "\t", and `out` may then hold a partial value.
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

// The whole text must be consumed and fit T: "12x" fails because ptr stops at 'x', and a leading
// '+', a blank or a value out of T's range fails as well.
template <typename T> bool ParseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// Only the exact texts "0" and "1" are accepted; "true" or " 1" is a bad value.
bool ParseFlag(std::string_view text, bool& value) {
    if (text != "0" && text != "1")
        return false;
    value = text == "1";
    return true;
}

// The WriteValue and ReadValue overloads are chosen by the member's type, which is how one Field
// call serves text, flags and numbers alike.
std::string WriteValue(const std::string& text) {
    return Escaped(text);
}
std::string WriteValue(bool flag) {
    return flag ? "1" : "0";
}
// bool is integral too, but for a bool member the non-template overload is an exact match and is
// preferred, so flags go through the 0/1 form.
template <typename T>
requires std::is_integral_v<T> std::string WriteValue(T number) {
    return std::to_string(number);
}
bool ReadValue(std::string_view value, std::string& text) {
    return Unescaped(value, text);
}
bool ReadValue(std::string_view value, bool& flag) {
    return ParseFlag(value, flag);
}
// Parsed with from_chars for the member's own type, so a number out of that type's range is a bad
// value rather than being wrapped.
template <typename T>
requires std::is_integral_v<T>
bool ReadValue(std::string_view value, T& number) {
    return ParseNumber(value, number);
}

// One field of a saved record: its key, how it is written and read back.
template <typename R> struct TField {
    // The key as it appears before "=" in the file; ReadField matches it exactly, case included.
    const char* Key;
    std::function<std::string(const R&)> Write;
    // Returns false when the value text cannot be parsed for the member's type.
    std::function<bool(R&, std::string_view)> Read;
};

// The field `key` of the member that `member` reaches in a record; its type
// says how it is written (text escaped, flags as 0 or 1, numbers).
template <typename R, typename Member> TField<R> Field(const char* key, Member member) {
    // `member` returns a reference to the member, so the same accessor serves both directions:
    // read from a const record by Write and assigned through by Read.
    return {key, [member](const R& r) { return WriteValue(member(r)); },
            [member](R& r, std::string_view value) { return ReadValue(value, member(r)); }};
}

// A row and its job as one record.
struct TRowRecord {
    // Not owned: it points into the list being written or into the parsed rows, only for the
    // length of one write or read.
    TJobRow* Row;
};

template <typename M> auto OfRow(M TJobRow::*m) {
    return [m](auto& r) -> auto& {
        return r.Row->*m;
    };
}
// Dereferences the row's Record, so the row must have one. JobListText skips rows without a
// Record, and the parser creates one for each "[row]".
template <typename M> auto OfJob(M TlvFilesRecord::*m) {
    return [m](auto& r) -> auto& {
        return r.Row->Record.get()->*m;
    };
}
template <typename M> auto OfLayer(M TWmRec::*m) {
    return [m](auto& r) -> auto& {
        return r.*m;
    };
}
template <typename M> auto OfFont(M TWmFont::*m) {
    return [m](auto& r) -> auto& {
        return r.Font.*m;
    };
}

// Built once on first use. The order here is the order in which fields are written; the parser
// accepts them in any order.
const std::vector<TField<TRowRecord>>& RowFields() {
    using F = TlvFilesRecord;
    static const std::vector<TField<TRowRecord>> fields = {
        Field<TRowRecord>("file", OfRow(&TJobRow::Caption)),
        Field<TRowRecord>("checked", OfRow(&TJobRow::Checked)),
        Field<TRowRecord>("done", OfRow(&TJobRow::Done)),
        Field<TRowRecord>("output", OfRow(&TJobRow::OutputFile)),
        Field<TRowRecord>("length", OfRow(&TJobRow::Length)),
        Field<TRowRecord>("trimmedlength", OfRow(&TJobRow::TrimmedLength)),
        Field<TRowRecord>("durationus", OfRow(&TJobRow::DurationUs)),
        Field<TRowRecord>("source", OfJob(&F::SourceFile)),
        Field<TRowRecord>("trimstart", OfJob(&F::TrimStart)),
        Field<TRowRecord>("trimlength", OfJob(&F::TrimLength)),
        Field<TRowRecord>("zoom", OfJob(&F::ZoomMode)),
        Field<TRowRecord>("croptop", OfJob(&F::CropTop)),
        Field<TRowRecord>("cropleft", OfJob(&F::CropLeft)),
        Field<TRowRecord>("cropbottom", OfJob(&F::CropBottom)),
        Field<TRowRecord>("cropright", OfJob(&F::CropRight)),
        Field<TRowRecord>("viewcroptop", OfJob(&F::ViewCropTop)),
        Field<TRowRecord>("viewcropleft", OfJob(&F::ViewCropLeft)),
        Field<TRowRecord>("viewcropbottom", OfJob(&F::ViewCropBottom)),
        Field<TRowRecord>("viewcropright", OfJob(&F::ViewCropRight)),
        Field<TRowRecord>("brightness", OfJob(&F::Brightness)),
        Field<TRowRecord>("contrast", OfJob(&F::Contrast)),
        Field<TRowRecord>("saturation", OfJob(&F::Saturation)),
        Field<TRowRecord>("exposure", OfJob(&F::Exposure)),
        Field<TRowRecord>("processtext", OfJob(&F::ProcessText)),
        Field<TRowRecord>("processimage", OfJob(&F::ProcessImage)),
    };
    return fields;
}

// A watermark layer with its font.
const std::vector<TField<TWmRec>>& LayerFields() {
    // Keys need only be unique within this table; "text" here and "file" in the row table never
    // meet because ReadField is given one table at a time.
    static const std::vector<TField<TWmRec>> fields = {
        Field<TWmRec>("text", OfLayer(&TWmRec::Text)),
        Field<TWmRec>("fontname", OfFont(&TWmFont::Name)),
        Field<TWmRec>("fontsize", OfFont(&TWmFont::Size)),
        Field<TWmRec>("fontbold", OfFont(&TWmFont::Bold)),
        Field<TWmRec>("fontitalic", OfFont(&TWmFont::Italic)),
        Field<TWmRec>("fontunderline", OfFont(&TWmFont::Underline)),
        Field<TWmRec>("fontstrikeout", OfFont(&TWmFont::StrikeOut)),
        Field<TWmRec>("fontcolor", OfFont(&TWmFont::Color)),
        Field<TWmRec>("textleft", OfLayer(&TWmRec::TextLeft)),
        Field<TWmRec>("texttop", OfLayer(&TWmRec::TextTop)),
        Field<TWmRec>("textwidth", OfLayer(&TWmRec::TextWidth)),
        Field<TWmRec>("textheight", OfLayer(&TWmRec::TextHeight)),
        Field<TWmRec>("textopacity", OfLayer(&TWmRec::TextOpacity)),
        Field<TWmRec>("backcolor", OfLayer(&TWmRec::BackColor)),
        Field<TWmRec>("hasbackcolor", OfLayer(&TWmRec::HasBackColor)),
        Field<TWmRec>("imagefile", OfLayer(&TWmRec::ImageFile)),
        Field<TWmRec>("imageleft", OfLayer(&TWmRec::ImageLeft)),
        Field<TWmRec>("imagetop", OfLayer(&TWmRec::ImageTop)),
        Field<TWmRec>("imagewidth", OfLayer(&TWmRec::ImageWidth)),
        Field<TWmRec>("imageheight", OfLayer(&TWmRec::ImageHeight)),
        Field<TWmRec>("imageopacity", OfLayer(&TWmRec::ImageOpacity)),
        Field<TWmRec>("kind", OfLayer(&TWmRec::LayerKind)),
        Field<TWmRec>("start", OfLayer(&TWmRec::StartTime)),
        Field<TWmRec>("end", OfLayer(&TWmRec::EndTime)),
    };
    return fields;
}

// Looks up the key linearly. A repeated key overwrites the earlier value, and an unknown key is
// skipped. For example "checked=2" fails ParseFlag and gives the error: bad value for "checked".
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

std::string DefaultJobListFile() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string folder;
    // A relative value is ignored, and so is an empty one, since data[0] is then the terminator.
    if (data && data[0] == '/') {
        folder = data;
    } else {
        const std::string home = HomeFolder();
        // Without a home folder the result is an empty path, which callers must handle.
        if (home.empty())
            return {};
        folder = home + "/.local/share";
    }
    return folder + "/plumo/joblist.txt";
}

std::string JobListText(const TJobList& jobs, bool batchRunning) {
    std::ostringstream out;
    out << kHeader << "\n";
    out << "batch=" << (batchRunning ? "running" : "idle") << "\n";
    for (int i = 0; i < jobs.Count(); ++i) {
        // The fields read the row through a non-const view; nothing is changed.
        TRowRecord record{const_cast<TJobRow*>(&jobs.Row(i))};
        // A row without a Record is not written, so it is not there at the next start.
        if (!record.Row->Record)
            continue;
        out << "[row]\n";
        for (const auto& field : RowFields())
            out << field.Key << "=" << field.Write(record) << "\n";
        // Layers come after all of the row's own fields because the parser sends every key line
        // that follows a "[layer]" to that layer.
        for (const TWmRec& layer : record.Row->Record->WaterMarks) {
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
    // Clears the rows so that a failure never hands back part of a list; lineNumber counts from 1,
    // the header line.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        rows.clear();
        return false;
    };
    // Reset on each "[row]" and reassigned on each "[layer]", so only the newest layer of the last
    // row is ever written through it.
    TWmRec* layer = nullptr;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole, and a trailing newline leaves an empty
        // text that ends the loop. For example "a\nb" gives the lines "a" and then "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (lineNumber == 1) {
            if (line != kHeader) {
                error = "it is not a file list of this program";
                return false;
            }
            continue;
        }
        // Blank lines are skipped anywhere after the header.
        if (line.empty())
            continue;
        if (line == "[row]") {
            TJobRow row;
            // Each row gets a fresh record so that the OfJob accessors have a target even when the
            // row has no job keys.
            row.Record = std::make_unique<TlvFilesRecord>();
            rows.push_back(std::move(row));
            layer = nullptr;
            continue;
        }
        if (line == "[layer]") {
            if (rows.empty())
                return fail("a watermark layer outside a row");
            layer = &rows.back().Record->WaterMarks.emplace_back();
            continue;
        }
        const size_t equals = line.find('=');
        // An empty key is refused. Only the first '=' splits the line, so a value may itself
        // contain '=' or be empty.
        if (equals == std::string_view::npos || equals == 0)
            return fail("not a \"key=value\" line");
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // Before the first row only "batch" is checked; any other key there is ignored.
        if (rows.empty()) {
            if (key == "batch") {
                if (value != "running" && value != "idle")
                    return fail("bad value for \"batch\"");
                batchRunning = value == "running";
            }
            continue;
        }
        std::string why;
        // After a "[layer]", key lines belong to that layer until the next "[row]", so a row key
        // placed after a layer is taken as an unknown layer key and dropped.
        const bool read = layer ? ReadField(LayerFields(), *layer, key, value, why) : [&] {
            TRowRecord record{&rows.back()};
            return ReadField(RowFields(), record, key, value, why);
        }();
        if (!read)
            return fail(why);
    }
    // Only an empty text leaves lineNumber at 0; a text holding just the header is a valid empty
    // list.
    if (lineNumber == 0) {
        error = "it is empty";
        return false;
    }
    // A row whose "file" line was missing or empty fails the whole list, and the rows already read
    // are discarded.
    for (const TJobRow& row : rows)
        if (row.Caption.empty()) {
            error = "a row without a file";
            rows.clear();
            return false;
        }
    return true;
}

namespace {

// Calls stat first so that a file that is not there (ENOENT) can be told apart from one that
// exists but cannot be used; only that case sets `missing`.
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
    // Opened in binary mode so the bytes reach the parser unchanged.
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
    std::string name = path + ".damaged";
    struct stat st {};
    // lstat counts a dangling symbolic link as taken too. The names tried are "x.damaged", then
    // "x.damaged.1", "x.damaged.2" and so on.
    for (int n = 1; lstat(name.c_str(), &st) == 0; ++n)
        name = path + ".damaged." + std::to_string(n);
    return name;
}

} // namespace

TJobListFile::TRestored TJobListFile::Restore(TJobList& jobs) {
    TRestored restored;
    std::string text, error;
    bool missing = false;
    std::vector<TJobRow> rows;
    bool batchRunning = false;
    if (!ReadWholeFile(path_, text, missing, error) ||
        !ParseJobList(text, rows, batchRunning, error)) {
        // A missing file is an ordinary first start: there are no rows and no notice.
        if (missing)
            return restored;
        const std::string aside = AsideName(path_);
        if (std::rename(path_.c_str(), aside.c_str()) == 0)
            restored.Notice = "The saved file list " + path_ + " could not be read (" + error +
                              "). It was set aside as " + aside + "; the list starts empty.";
        else
            restored.Notice = "The saved file list " + path_ + " could not be read (" + error +
                              ") and could not be set aside (" + std::strerror(errno) +
                              "); the list starts empty.";
        return restored;
    }
    // Save compares its text against this, so a save whose text matches the file's writes nothing.
    written_ = text;
    for (TJobRow& row : rows) {
        // Rows are matched by caption; a file already in the list keeps its current row.
        if (jobs.Contains(row.Caption))
            continue;
        // Progress texts are not among the saved fields; they are cleared and then set only for
        // the two cases below.
        row.Progress.clear();
        row.ProgressDetail.clear();
        if (row.Done) {
            row.Progress = std::string(kRowDone);
            if (batchRunning)
                row.Checked = false;
            ++restored.Done;
        }
        // Checked after the Done case, so a converted row whose file is gone shows kRowMissing and
        // is counted in both Done and Missing.
        if (!IsRegularFile(row.Caption)) {
            row.Progress = std::string(kRowMissing);
            row.ProgressDetail = "The file is no longer there";
            row.Checked = false;
            ++restored.Missing;
        }
        // A row saved with an empty source takes its caption as the source.
        if (row.Record->SourceFile.empty())
            row.Record->SourceFile = row.Caption;
        jobs.Append(std::move(row));
        ++restored.Rows;
    }
    return restored;
}

// written_ changes only after a successful write, so a failed write is tried again at the next
// Save even when the list has not changed.
bool TJobListFile::Save(const TJobList& jobs, bool batchRunning, std::string& error) {
    std::string text = JobListText(jobs, batchRunning);
    if (text == written_)
        return true;
    if (!ReplaceFileContents(path_, text, error))
        return false;
    written_ = std::move(text);
    return true;
}
