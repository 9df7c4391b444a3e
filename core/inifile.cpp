/*
 * Keeps an INI file's text as a list of lines, each with its own line end, so reads parse it on
 * every call and writes change only the lines they must and put the rest back byte for byte. Each
 * TIniFile method reads the whole file with ReadFileText and splits it with SplitLines.
 * FindSection and FindKey then locate the first matching section and key, parsing lines with
 * ParseSectionHeader and ParseKeyLine. Writes check names and values first, edit the line list,
 * join it and pass the text to ReplaceFileContents, which writes a temporary file beside the
 * target and renames it over the target.
 */
#include "inifile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// One line of the file: its text without the line end, and the line end
// itself ("\n", "\r\n" or empty for a last line without one).
struct TLine {
    std::string text;
    std::string eol;
};

enum class TReadResult { rrOk, rrMissing, rrFailed };

// Reads the whole file into `text`. rrMissing means the file or a folder on its path does not
// exist, which writers treat as an empty file. Every other failure is rrFailed with a message in
// `error`, which readers turn into defaults.
TReadResult ReadFileText(const std::string& fileName, std::string& text, std::string& error) {
    // O_NONBLOCK: a pipe in the file's place must not keep us waiting.
    int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means a part of the path is a file, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR)
            return TReadResult::rrMissing;
        error = "Cannot read the file " + fileName + ": " + std::strerror(errno) + ".";
        return TReadResult::rrFailed;
    }
    struct stat st {};
    // Folders, pipes and devices are refused before reading. When fstat itself fails, `st` stays
    // zeroed, so the message says the file is not a regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(kMaxIniFileSize)) {
        error = "Cannot read the file " + fileName +
                (S_ISREG(st.st_mode)
                     ? ": it is larger than " + std::to_string(kMaxIniFileSize >> 20) + " MiB."
                     : ": it is not a regular file.");
        close(fd);
        return TReadResult::rrFailed;
    }
    text.clear();
    char buffer[16384];
    for (;;) {
        // The file can grow after the size check, so the loop stops once more than kMaxIniFileSize
        // bytes have arrived, at most one buffer past the limit.
        if (text.size() > kMaxIniFileSize) {
            error = "Cannot read the file " + fileName + ": it grows while it is read.";
            close(fd);
            return TReadResult::rrFailed;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR)
                continue;
            error = "Cannot read the file " + fileName + ": " + std::strerror(errno) + ".";
            close(fd);
            return TReadResult::rrFailed;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return TReadResult::rrOk;
}

// Splits at each "\n", keeping the line end apart from the text. Empty text gives no lines, and a
// final "\n" adds no empty line. Example: "a\r\nb" gives {"a", "\r\n"} and {"b", ""}, and "x\r"
// gives {"x", "\r"}. JoinLines puts the pieces back into the same bytes.
std::vector<TLine> SplitLines(const std::string& text) {
    std::vector<TLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        TLine line;
        if (end == std::string::npos) {
            line.text = text.substr(start);
            start = text.size();
        } else {
            line.text = text.substr(start, end - start);
            line.eol = "\n";
            start = end + 1;
        }
        // A "\r" before the line end, or at the very end, moves from the text to the line end, so
        // names and values never carry it.
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.eol = "\r" + line.eol;
        }
        lines.push_back(std::move(line));
    }
    // A UTF-8 byte order mark stays in the text but is not part of any name.
    return lines;
}

// Strips a leading UTF-8 byte order mark so that a first line such as "[Video]" still parses as a
// header.
std::string_view WithoutBom(std::string_view s) {
    if (s.substr(0, 3) == "\xEF\xBB\xBF")
        s.remove_prefix(3);
    return s;
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// "[name]" (blanks around the name removed); anything after "]" is ignored.
bool ParseSectionHeader(std::string_view line, std::string_view& name) {
    std::string_view t = TrimBlanks(WithoutBom(line));
    if (t.empty() || t.front() != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string_view::npos)
        return false;
    // Example: "  [ Video ] ; main" gives "Video". An empty header "[]" gives an empty name.
    name = TrimBlanks(t.substr(1, close - 1));
    return true;
}

// Splits a key line at its first "=": "  Width = 640 " gives key "Width" and value "640", and
// "a=b=c" gives key "a" and value "b=c". Comments, headers, lines without "=" and lines with
// nothing before it are not key lines.
bool ParseKeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view t = TrimBlanks(WithoutBom(line));
    if (t.empty() || IsComment(t) || t.front() == '[')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = TrimBlanks(t.substr(0, eq));
    value = TrimBlanks(t.substr(eq + 1));
    return !key.empty();
}

// Where a section lies in the line list: its header and the line after its
// last key (the place for a new key).
struct TSectionPos {
    // SIZE_MAX when the section is not in the file; the other fields then mean nothing.
    size_t header = SIZE_MAX;
    // Right after the header when the section has no keys.
    size_t insertAt = 0;
    size_t end = 0; // the next header or the end of the file
};

// Only the first header whose name matches counts. `end` stops at the next header of any name, so
// a later section of the same name is never searched.
TSectionPos FindSection(const std::vector<TLine>& lines, std::string_view section) {
    TSectionPos pos;
    pos.end = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (!ParseSectionHeader(lines[i].text, name))
            continue;
        // A header ends the search only once the section was found; earlier headers of other names
        // are passed over.
        if (pos.header != SIZE_MAX) {
            pos.end = i;
            break;
        }
        if (SameText(name, section))
            pos.header = i;
    }
    if (pos.header == SIZE_MAX)
        return pos;
    // A new key goes after the section's last key, not after comments or
    // blank lines that lead into the next section.
    pos.insertAt = pos.header + 1;
    // Example: a header at 4, keys at 5 and 6, a comment at 7 and the next header at 8 give
    // insertAt 7, so a new key lands before the comment.
    for (size_t i = pos.header + 1; i < pos.end; ++i) {
        std::string_view k, v;
        if (ParseKeyLine(lines[i].text, k, v))
            pos.insertAt = i + 1;
    }
    return pos;
}

// Returns the first matching key inside the section, or SIZE_MAX. Every caller checks that
// pos.header is set before calling.
size_t FindKey(const std::vector<TLine>& lines, const TSectionPos& pos, std::string_view key) {
    for (size_t i = pos.header + 1; i < pos.end; ++i) {
        std::string_view k, v;
        if (ParseKeyLine(lines[i].text, k, v) && SameText(k, key))
            return i;
    }
    return SIZE_MAX;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Names that would not read back as written are refused.
bool CheckNames(std::string_view section, std::string_view key, std::string& error) {
    // Comparing the trimmed size with the full size rejects names with blanks at either end, which
    // the parsers would drop.
    std::string_view s = TrimBlanks(section), k = TrimBlanks(key);
    if (s.empty() || s.size() != section.size() || HasLineBreak(section) ||
        section.find(']') != std::string_view::npos) {
        error = "Invalid section name \"" + std::string(section) + "\".";
        return false;
    }
    // A key line that starts with a byte order mark would read back without it.
    if (k.empty() || k.size() != key.size() || HasLineBreak(key) ||
        key.find('=') != std::string_view::npos || key.front() == '[' || IsComment(key) ||
        WithoutBom(key).size() != key.size()) {
        error = "Invalid key name \"" + std::string(key) + "\".";
        return false;
    }
    return true;
}

std::string JoinLines(const std::vector<TLine>& lines) {
    std::string out;
    for (const TLine& line : lines)
        out += line.text + line.eol;
    return out;
}

// The line end of the first line that has one. A lone carriage return
// (possible only at the very end of a file) ends no line when read, so it
// does not count.
std::string DominantEol(const std::vector<TLine>& lines) {
    // An empty file, or one without any line feed, gets "\n". A file whose first ended line uses
    // "\r\n" gets "\r\n" for every new line.
    for (const TLine& line : lines)
        if (!line.eol.empty() && line.eol.back() == '\n')
            return line.eol;
    return "\n";
}

// Ends `line` before new text is written after it: a last line without a
// line feed would otherwise run into the new text when read back.
void EndLine(TLine& line, const std::string& eol) {
    // Example: eol "" becomes `eol`, eol "\r" becomes "\r\n", and a line already ending in "\n" is
    // left as it is.
    if (line.eol.empty())
        line.eol = eol;
    else if (line.eol.back() != '\n')
        line.eol += "\n";
}

// Replaces the value of an existing key line, keeping everything up to the
// "=" and the blanks after it.
void ReplaceValue(TLine& line, std::string_view value) {
    // Needs a line with "=", which FindKey guarantees. Blanks after the old value go with it.
    // Example: "Width =  640  " with "800" gives "Width =  800".
    size_t eq = line.text.find('=');
    size_t valueStart = eq + 1;
    while (valueStart < line.text.size() &&
           (line.text[valueStart] == ' ' || line.text[valueStart] == '\t'))
        ++valueStart;
    line.text = line.text.substr(0, valueStart) + std::string(value);
}

bool ReadOnlyFile(const std::string& fileName, const struct stat& st) {
    // The superuser may write anything; a file without write bits still
    // means the user does not want it changed.
    if (geteuid() == 0)
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // Only a refusal for permission (EACCES) counts as read-only; other failures let the write go
    // on to the steps that follow.
    return access(fileName.c_str(), W_OK) != 0 && errno == EACCES;
}

// Creates `folder` and each missing parent with mode 0700, parents first. An existing path of any
// kind counts as done, and EEXIST from mkdir is accepted. On failure `failed` names the folder
// mkdir refused, and errno still holds the reason the caller reports.
bool MakeFolders(const std::string& folder, std::string& failed) {
    if (folder.empty())
        return true;
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return true;
    size_t slash = folder.find_last_of('/');
    // slash > 0 stops the recursion before it reaches an empty name for a folder right below "/".
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), failed))
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failed = folder;
        return false;
    }
    return true;
}

// write may take only part of the data, so the rest is written until none is left or a call fails
// with errno set.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The temporary file lies in the target's own folder so that the rename stays within one file
// system. Example: folder "/home/u/cfg", base "app.ini" and process 4321 give a name like
// "/home/u/cfg/.app.ini.tmp4321_52817". The generator is seeded once per process.
std::string TempNameFor(const std::string& folder, const std::string& base) {
    static std::mt19937 random(std::random_device{}());
    return folder + "/." + base + ".tmp" + std::to_string(getpid()) + "_" +
           std::to_string(random() % 1000000);
}

} // namespace

// Only ASCII letters are folded; every other byte, including those of UTF-8 letters, must match
// exactly. Example: "Video" matches "VIDEO", but "É" does not match "é".
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// An empty or all-blank string gives an empty view. The result points into `s`, so it is valid
// only while that text is.
std::string_view TrimBlanks(std::string_view s) {
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    size_t last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

// from_chars accepts a leading "-" but not "+", so a "+" is removed here, and the digit check then
// refuses "+" and "+-5". Example: "+42" gives 42. The texts "42x", "", " 7" and the out-of-range
// "2147483648" give false and leave `value` unchanged.
bool ParseInteger(std::string_view text, int& value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return false;
    }
    int parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

// Refuses a target that exists but is not a regular file, or is read-only, before creating
// anything. Once the temporary file exists, each failure closes and unlinks it, so the old file
// changes only through the rename.
bool ReplaceFileContents(const std::string& fileName, std::string_view contents,
                         std::string& error) {
    std::string target = fileName;
    struct stat st;
    bool exists = false;
    // lstat looks at the name itself, so only a link is resolved here; stat below fills `st` for
    // the file finally written.
    if (lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // Write through a symbolic link to the file it names, keeping the link.
        char resolved[PATH_MAX];
        if (realpath(fileName.c_str(), resolved) != nullptr)
            target = resolved;
    }
    if (stat(target.c_str(), &st) == 0) {
        exists = true;
        if (!S_ISREG(st.st_mode)) {
            error = "Cannot write the file " + fileName + ": it is not a regular file.";
            return false;
        }
        if (ReadOnlyFile(target, st)) {
            error = "Cannot write the file " + fileName + ": the file is read-only.";
            return false;
        }
    }
    // Example: "/etc/app.ini" gives folder "/etc" and base "app.ini", "app.ini" gives ".", and
    // "/app.ini" gives an empty folder, which becomes "/".
    size_t slash = target.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (folder.empty())
        folder = "/";
    std::string failedFolder;
    if (!MakeFolders(folder, failedFolder)) {
        error = "Cannot create the folder " + failedFolder + ": " + std::strerror(errno) + ".";
        return false;
    }

    std::string temp;
    int fd = -1;
    // Up to 100 names are tried while names are taken (EEXIST). Any other error ends the loop at
    // once and is reported below with its errno.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TempNameFor(folder, base);
        // O_EXCL never opens an existing file, so another writer's temporary file is not reused. A
        // new file gets 0666 less the process umask.
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "Cannot write the file " + fileName + ": " + std::strerror(errno) + ".";
        return false;
    }
    auto fail = [&](int code) {
        close(fd);
        unlink(temp.c_str());
        error = "Cannot write the file " + fileName + ": " + std::strerror(code) + ".";
        return false;
    };
    // An existing file's mode bits, including the set-id and sticky bits, pass to the new file
    // before any data is written.
    if (exists) {
        if (fchmod(fd, st.st_mode & 07777) != 0)
            return fail(errno);
        // Keep the owner when the superuser edits someone else's file.
        if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) != 0)
            return fail(errno);
    }
    // fsync before the rename puts the data on disk before the name points at the new file.
    if (!WriteAll(fd, contents) || fsync(fd) != 0)
        return fail(errno);
    // close can report a delayed write error, and the temporary file is removed then too.
    if (close(fd) != 0) {
        int code = errno;
        unlink(temp.c_str());
        error = "Cannot write the file " + fileName + ": " + std::strerror(code) + ".";
        return false;
    }
    // rename replaces `target` in one step, so a reader sees either the old file or the new one.
    if (rename(temp.c_str(), target.c_str()) != 0) {
        int code = errno;
        unlink(temp.c_str());
        error = "Cannot write the file " + fileName + ": " + std::strerror(code) + ".";
        return false;
    }
    // Make the rename itself durable.
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The result of the folder sync is not checked, because the file has already been replaced
    // when it runs.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

// Any read failure, missing section or missing key gives `def`. The value comes back trimmed, as
// ParseKeyLine cut it.
std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    std::string text, error;
    if (ReadFileText(fileName_, text, error) != TReadResult::rrOk)
        return std::string(def);
    std::vector<TLine> lines = SplitLines(text);
    TSectionPos pos = FindSection(lines, section);
    if (pos.header == SIZE_MAX)
        return std::string(def);
    size_t at = FindKey(lines, pos, key);
    if (at == SIZE_MAX)
        return std::string(def);
    std::string_view k, v;
    // FindKey matched this line with ParseKeyLine, so it parses again here.
    ParseKeyLine(lines[at].text, k, v);
    return std::string(v);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    // A sentinel that no valid integer text can equal tells "missing" apart.
    std::string text = ReadString(section, key, "\n");
    int value = def;
    // A value that is not a whole decimal int, such as "12px" or "", also gives `def`.
    if (text == "\n" || !ParseInteger(text, value))
        return def;
    return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // `def` passes through as 1 or 0. Example: "-1" reads as true and "0" as false; "yes" is not
    // an integer, so `def` is returned.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(std::string_view section) const {
    std::string text, error;
    if (ReadFileText(fileName_, text, error) != TReadResult::rrOk)
        return false;
    return FindSection(SplitLines(text), section).header != SIZE_MAX;
}

// A section name that appears more than once is listed once, under its first spelling. Each header
// is compared with every name found so far.
std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    std::string text, error;
    if (ReadFileText(fileName_, text, error) != TReadResult::rrOk)
        return names;
    for (const TLine& line : SplitLines(text)) {
        std::string_view name;
        if (!ParseSectionHeader(line.text, name))
            continue;
        bool seen = false;
        for (const std::string& n : names)
            seen = seen || SameText(n, name);
        if (!seen)
            names.emplace_back(name);
    }
    return names;
}

// Only the first section of that name is read, and for a key repeated inside it only the first
// value is kept, as with ReadString.
TIniValues TIniFile::ReadSection(std::string_view section) const {
    TIniValues values;
    std::string text, error;
    if (ReadFileText(fileName_, text, error) != TReadResult::rrOk)
        return values;
    std::vector<TLine> lines = SplitLines(text);
    TSectionPos pos = FindSection(lines, section);
    if (pos.header == SIZE_MAX)
        return values;
    for (size_t i = pos.header + 1; i < pos.end; ++i) {
        std::string_view k, v;
        if (!ParseKeyLine(lines[i].text, k, v))
            continue;
        bool seen = false;
        for (const auto& kv : values)
            seen = seen || SameText(kv.first, k);
        if (!seen)
            values.emplace_back(std::string(k), std::string(v));
    }
    return values;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return WriteValues(section, {{std::string(key), std::string(value)}});
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

// Every name and value is checked before the file is read, so a refused write touches nothing.
// lastError_ is cleared first and set again only on failure, so it is empty after a success.
bool TIniFile::WriteValues(std::string_view section, const TIniValues& values) {
    lastError_.clear();
    for (const auto& [key, value] : values) {
        if (!CheckNames(section, key, lastError_))
            return false;
        // A line break would split the value into lines of their own.
        if (HasLineBreak(value)) {
            lastError_ = "The value of \"" + key + "\" contains a line break.";
            return false;
        }
        // Blanks at either end are not read back, so the value would change.
        if (TrimBlanks(value).size() != value.size()) {
            lastError_ = "The value of \"" + key + "\" begins or ends with a blank.";
            return false;
        }
    }
    std::string text;
    // A missing file is not a failure here: it reads as no lines, and the write creates it.
    if (ReadFileText(fileName_, text, lastError_) == TReadResult::rrFailed)
        return false;
    std::vector<TLine> lines = SplitLines(text);
    const std::string eol = DominantEol(lines);
    TSectionPos pos = FindSection(lines, section);
    // Example: lines "[a]" and "x=1" with no final line end become "[a]\n", "x=1\n", a blank "\n"
    // line and "[b]\n". The section is then found again to get its insert point after the header.
    if (pos.header == SIZE_MAX) {
        if (!lines.empty()) {
            EndLine(lines.back(), eol);
            if (!TrimBlanks(lines.back().text).empty())
                lines.push_back({"", eol});
        }
        lines.push_back({"[" + std::string(section) + "]", eol});
        pos = FindSection(lines, section);
    }
    // A key that exists is changed in place, which moves no lines and keeps pos valid. An inserted
    // key shifts the lines after it, so pos is found again. A key given twice is inserted once and
    // then takes the later value.
    for (const auto& [key, value] : values) {
        size_t at = FindKey(lines, pos, key);
        if (at != SIZE_MAX) {
            ReplaceValue(lines[at], value);
            continue;
        }
        // The line before the insert point, the header or the last key, may be the file's last
        // line and have no line end.
        if (pos.insertAt > 0)
            EndLine(lines[pos.insertAt - 1], eol);
        std::string line = key;
        line.append("=").append(value);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos.insertAt),
                     {std::move(line), eol});
        pos = FindSection(lines, section);
    }
    return ReplaceFileContents(fileName_, JoinLines(lines), lastError_);
}

// The spelling of a key already in `values` is kept; only its value changes.
void SetIniValue(TIniValues& values, std::string_view key, std::string value) {
    for (auto& kv : values)
        if (SameText(kv.first, key)) {
            kv.second = std::move(value);
            return;
        }
    values.emplace_back(std::string(key), std::move(value));
}
