// The file list kept between sessions: written with every kind of edit and
// read back as it was; gone files, converted rows, damaged files.
#include "joblistfile.h"
#include "testenv.h"

#include <cstdlib>

namespace {

// Fixture on TTempHomeTest; the list file's path is fixed under Path("data"), and each test writes
// and reads it through its own TJobListFile objects.
class JobListFileTest : public TTempHomeTest {
protected:
    std::string ListFile() const { return Path("data/plumo/joblist.txt"); }

    // A row for `name` (written to disk unless `onDisk` is false).
    TJobRow Row(const std::string& name, bool onDisk = true) {
        TJobRow row;
        row.Caption = Path("src/" + name);
        if (onDisk)
            WriteTextFile(row.Caption, "x");
        // Length "61" matches DurationUs of 61.4 s, and the record's SourceFile equals the
        // caption, as for a row added by the job list.
        row.Length = "61";
        row.TrimmedLength = "61";
        row.DurationUs = 61'400'000;
        row.Record = std::make_unique<TlvFilesRecord>();
        row.Record->SourceFile = row.Caption;
        return row;
    }

    // A row with every kind of edit.
    TJobRow EditedRow() {
        // The name holds spaces, "=" and a backslash, characters the file's key=value lines must
        // carry; the "bad escape" case shows that backslashes are escapes there.
        TJobRow row = Row("edited = \\ one.avi");
        row.Checked = false;
        row.TrimmedLength = "20";
        TlvFilesRecord& job = *row.Record;
        job.TrimStart = 5'000'000;
        job.TrimLength = 20'000'000;
        job.ZoomMode = "pan";
        // Every crop, view crop, colour and process field is set, so any field the file drops or
        // misreads fails the comparison below.
        job.CropTop = 8, job.CropLeft = 16, job.CropBottom = 10, job.CropRight = 2;
        job.ViewCropTop = 4, job.ViewCropLeft = 8, job.ViewCropBottom = 5, job.ViewCropRight = 1;
        job.Brightness = 200, job.Contrast = -30, job.Saturation = 300, job.Exposure = 2;
        job.ProcessText = true, job.ProcessImage = true;
        TWmRec text;
        // A newline, a backslash and "=" inside a layer's text must survive the line-based file
        // too.
        text.Text = "Two\nlines\\ with = signs";
        text.Font = {"DejaVu Sans", 18, true, true, true, true, 0x00112233};
        text.TextLeft = 10, text.TextTop = 20, text.TextWidth = 300, text.TextHeight = 40;
        text.TextOpacity = 128, text.BackColor = 0x00445566, text.HasBackColor = true;
        text.StartTime = 1, text.EndTime = 9;
        TWmRec image;
        // The second layer fills the image fields instead, with a negative left edge, so signed
        // values are read back as well.
        image.LayerKind = 1;
        image.ImageFile = Path("logo.png");
        image.ImageLeft = -5, image.ImageTop = 7, image.ImageWidth = 64, image.ImageHeight = 32;
        image.ImageOpacity = 90, image.StartTime = 0, image.EndTime = 61;
        job.WaterMarks = {text, image};
        return row;
    }

    // Compares every layer field, grouping the geometry with std::tie so one failure shows the
    // whole group.
    static void ExpectSameLayer(const TWmRec& a, const TWmRec& b) {
        EXPECT_EQ(a.Text, b.Text);
        EXPECT_EQ(a.Font.Name, b.Font.Name);
        EXPECT_EQ(a.Font.Size, b.Font.Size);
        EXPECT_EQ(a.Font.Bold, b.Font.Bold);
        EXPECT_EQ(a.Font.Italic, b.Font.Italic);
        EXPECT_EQ(a.Font.Underline, b.Font.Underline);
        EXPECT_EQ(a.Font.StrikeOut, b.Font.StrikeOut);
        EXPECT_EQ(a.Font.Color, b.Font.Color);
        EXPECT_EQ(std::tie(a.TextLeft, a.TextTop, a.TextWidth, a.TextHeight, a.TextOpacity),
                  std::tie(b.TextLeft, b.TextTop, b.TextWidth, b.TextHeight, b.TextOpacity));
        EXPECT_EQ(a.BackColor, b.BackColor);
        EXPECT_EQ(a.HasBackColor, b.HasBackColor);
        EXPECT_EQ(a.ImageFile, b.ImageFile);
        EXPECT_EQ(std::tie(a.ImageLeft, a.ImageTop, a.ImageWidth, a.ImageHeight, a.ImageOpacity),
                  std::tie(b.ImageLeft, b.ImageTop, b.ImageWidth, b.ImageHeight, b.ImageOpacity));
        EXPECT_EQ(std::tie(a.LayerKind, a.StartTime, a.EndTime),
                  std::tie(b.LayerKind, b.StartTime, b.EndTime));
    }
};

TEST_F(JobListFileTest, EveryEditComesBackAsItWas) {
    TJobList saved;
    saved.Append(Row("plain.wmv"));
    saved.Append(EditedRow());
    TJobListFile file(ListFile());
    std::string error;
    // false is the interrupted flag; the test of converted rows shows what true changes.
    ASSERT_TRUE(file.Save(saved, false, error)) << error;

    TJobList restored;
    // A second object reads the file, so nothing that file holds in memory can help the restore.
    TJobListFile again(ListFile());
    const TJobListFile::TRestored r = again.Restore(restored);
    EXPECT_EQ(r.Rows, 2);
    EXPECT_EQ(r.Missing, 0);
    EXPECT_EQ(r.Notice, "");
    ASSERT_EQ(restored.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TJobRow& a = saved.Row(i);
        const TJobRow& b = restored.Row(i);
        EXPECT_EQ(a.Caption, b.Caption);
        EXPECT_EQ(a.Checked, b.Checked);
        EXPECT_EQ(a.Length, b.Length);
        EXPECT_EQ(a.TrimmedLength, b.TrimmedLength);
        EXPECT_EQ(a.DurationUs, b.DurationUs);
        // A row that was neither converted nor gone comes back with empty Progress.
        EXPECT_EQ(b.Progress, "");
        const TlvFilesRecord& x = *a.Record;
        const TlvFilesRecord& y = *b.Record;
        EXPECT_EQ(x.SourceFile, y.SourceFile);
        EXPECT_EQ(std::tie(x.TrimStart, x.TrimLength), std::tie(y.TrimStart, y.TrimLength));
        EXPECT_EQ(x.ZoomMode, y.ZoomMode);
        EXPECT_EQ(std::tie(x.CropTop, x.CropLeft, x.CropBottom, x.CropRight),
                  std::tie(y.CropTop, y.CropLeft, y.CropBottom, y.CropRight));
        EXPECT_EQ(std::tie(x.ViewCropTop, x.ViewCropLeft, x.ViewCropBottom, x.ViewCropRight),
                  std::tie(y.ViewCropTop, y.ViewCropLeft, y.ViewCropBottom, y.ViewCropRight));
        EXPECT_EQ(std::tie(x.Brightness, x.Contrast, x.Saturation, x.Exposure),
                  std::tie(y.Brightness, y.Contrast, y.Saturation, y.Exposure));
        EXPECT_EQ(std::tie(x.ProcessText, x.ProcessImage), std::tie(y.ProcessText, y.ProcessImage));
        ASSERT_EQ(x.WaterMarks.size(), y.WaterMarks.size());
        for (size_t l = 0; l < x.WaterMarks.size(); ++l)
            ExpectSameLayer(x.WaterMarks[l], y.WaterMarks[l]);
    }
    // Nothing changed: nothing is written again.
    const std::string before = ReadTextFile(ListFile());
    std::filesystem::remove(ListFile());
    ASSERT_TRUE(again.Save(restored, false, error)) << error;
    EXPECT_FALSE(PathExists(ListFile()));
    restored.Row(0).Checked = false;
    ASSERT_TRUE(again.Save(restored, false, error)) << error;
    EXPECT_NE(ReadTextFile(ListFile()), before);
}

TEST_F(JobListFileTest, GoneFilesAndConvertedRowsAreMarked) {
    // A list saved as interrupted brings its converted row back unchecked; one saved otherwise
    // brings it back checked.
    struct TCase {
        bool interrupted;
        bool doneChecked; // the converted row's check mark after the restore
    };
    for (const TCase c : {TCase{true, false}, TCase{false, true}}) {
        SCOPED_TRACE(c.interrupted);
        TJobList saved;
        saved.Append(Row("done.wmv"));
        saved.Row(0).Done = true;
        saved.Row(0).OutputFile = Path("out/done.mp4");
        saved.Append(Row("rest.mp3"));
        saved.Append(Row("gone.avi"));
        TJobListFile file(ListFile());
        std::string error;
        ASSERT_TRUE(file.Save(saved, c.interrupted, error)) << error;
        // The source disappears between save and restore, which is what marks its row missing.
        std::filesystem::remove(Path("src/gone.avi"));

        TJobList restored;
        // rest.mp3 is already listed, so Restore skips it: Rows counts the two it added, and those
        // follow the existing row at index 0.
        restored.Append(Row("rest.mp3")); // already listed: not twice
        const TJobListFile::TRestored r = TJobListFile(ListFile()).Restore(restored);
        EXPECT_EQ(r.Rows, 2);
        EXPECT_EQ(r.Missing, 1);
        EXPECT_EQ(r.Done, 1);
        ASSERT_EQ(restored.Count(), 3);
        EXPECT_EQ(restored.Row(1).Caption, Path("src/done.wmv"));
        // The converted row keeps its OutputFile and shows kRowDone; the missing one shows
        // kRowMissing and is unchecked in both cases.
        EXPECT_EQ(restored.Row(1).Progress, kRowDone);
        EXPECT_EQ(restored.Row(1).Checked, c.doneChecked);
        EXPECT_EQ(restored.Row(1).OutputFile, Path("out/done.mp4"));
        EXPECT_EQ(restored.Row(2).Caption, Path("src/gone.avi"));
        EXPECT_EQ(restored.Row(2).Progress, kRowMissing);
        EXPECT_FALSE(restored.Row(2).Checked);
        // Removed so that the next case's save starts without a file.
        std::filesystem::remove(ListFile());
    }
}

TEST_F(JobListFileTest, ADamagedOrForeignFileIsSetAsideWithAMessage) {
    // Each text fails at a different point: no expected header, no content, binary bytes, a
    // non-numeric value, an unknown escape, a layer before any row, a row without a file, a line
    // without "=".
    const std::pair<const char*, std::string> cases[] = {
        {"foreign", "[settings]\nFormatCode=1\n"},
        {"empty", ""},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
        {"bad number", "PlumoJobList 1\nbatch=idle\n[row]\nfile=/a.avi\ncroptop=ten\n"},
        {"bad escape", "PlumoJobList 1\n[row]\nfile=/a\\q.avi\n"},
        {"layer first", "PlumoJobList 1\n[layer]\ntext=x\n"},
        {"no file", "PlumoJobList 1\n[row]\nchecked=1\n"},
        {"not key=value", "PlumoJobList 1\n[row]\nfile=/a.avi\nwhat\n"},
    };
    int n = 0;
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        WriteTextFile(ListFile(), text);
        TJobList jobs;
        const TJobListFile::TRestored r = TJobListFile(ListFile()).Restore(jobs);
        EXPECT_EQ(jobs.Count(), 0);
        const std::string aside =
            ListFile() + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
        EXPECT_NE(r.Notice.find("could not be read"), std::string::npos) << r.Notice;
        EXPECT_NE(r.Notice.find(aside), std::string::npos) << r.Notice;
        // The damaged file is moved away, so the next start finds no list, and the notice names
        // where it went.
        EXPECT_FALSE(PathExists(ListFile()));
        EXPECT_EQ(ReadTextFile(aside), text); // kept, never overwritten
        ++n;
    }
    // No file at all is a first start, not a fault.
    TJobList jobs;
    // A missing file in a missing folder gives no notice.
    EXPECT_EQ(TJobListFile(Path("nowhere/joblist.txt")).Restore(jobs).Notice, "");
}

TEST_F(JobListFileTest, TheFileLivesInTheDataFolder) {
    // XDG_DATA_HOME is saved and put back at the end, so later tests see the environment as
    // before.
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", Path("xdg").c_str(), 1);
    // An absolute XDG_DATA_HOME is used as the data folder.
    EXPECT_EQ(DefaultJobListFile(), Path("xdg") + "/plumo/joblist.txt");
    setenv("XDG_DATA_HOME", "relative", 1);
    // A relative value is ignored and the path falls back to the home folder's .local/share.
    EXPECT_EQ(DefaultJobListFile(), Home() + "/.local/share/plumo/joblist.txt");
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

} // namespace
