/*
 * Checks the helpers that turn a batch run's state into what the window shows and does: shortened
 * file labels, progress texts, the priority setting, when a job needs the hook, each row's end
 * text, and the batch's end (folder, power-off, failure list, notification). Each test builds
 * plain records, such as progress or end infos and name-and-end row pairs, and compares the
 * returned values, so no state passes between tests.
 */
#include "batchrun.h"

#include <gtest/gtest.h>

namespace {

TEST(BatchRunTest, FileLabelShortensLongPathsKeepingTheExtension) {
    // 18 characters of directory, 38 letters and ".avi" make 60, so the label must shorten it.
    const std::string sixty = "/home/user/Videos/" + std::string(38, 'a') + ".avi"; // 60 characters
    ASSERT_EQ(sixty.size(), 60u);
    // 44 kept characters, "..", then ".avi" make 50; the 50-character name below passes unchanged,
    // so 50 is the longest label left whole.
    EXPECT_EQ(FileLabel(sixty), sixty.substr(0, 44) + "...avi"); // "..", then ".avi"
    const std::string fifty(50, 'b');
    EXPECT_EQ(FileLabel(fifty), fifty);
    // The only dot lies in a directory name, so there is no extension to keep and the label ends
    // in ".." after 44 characters.
    const std::string noExtension = "/x.y/" + std::string(60, 'c');
    EXPECT_EQ(FileLabel(noExtension), noExtension.substr(0, 44) + "..");
}

TEST(BatchRunTest, ProgressTexts) {
    TProgressInfo info;
    info.TaskIndex = 1;
    info.CurrentDuration = 12'700'000;
    info.TotalDuration = 60'000'000;
    info.CurrentSize = 1'234'567;
    const TProgressTexts t = ProgressTexts(info, 3, "/v/clip.mp4");
    // Time and size are truncated too: 12.7 s shows as "12 Second", and 1,234,567 bytes divided by
    // 1000 give "1234 kb"; the position shows TaskIndex 1 as "[2/3]".
    EXPECT_EQ(t.Percent, 21); // 12.7 * 100 / 60, rounded down
    EXPECT_EQ(t.RowText, "21%");
    EXPECT_EQ(t.Time, "12 Second");
    EXPECT_EQ(t.Length, "60 Second");
    EXPECT_EQ(t.Size, "1234 kb");
    EXPECT_EQ(t.Progress, "[2/3]");
    EXPECT_EQ(t.Output, "/v/clip.mp4");

    // Unknown or zero length: no percentage; the row shows the time reached.
    for (int64_t total : {int64_t{-1}, int64_t{0}}) {
        // -1 and 0 give the same texts, so a zero length never reaches the percentage's division.
        info.TotalDuration = total;
        const TProgressTexts u = ProgressTexts(info, 3, "/v/clip.mp4");
        EXPECT_EQ(u.Percent, -1);
        EXPECT_EQ(u.RowText, "12 s");
        EXPECT_EQ(u.Length, "unknown");
    }
}

TEST(BatchRunTest, PrioritySettings) {
    // Setting numbers follow the list's order, not the priority's rank: 0 is idle, yet 1 is
    // normal; any number outside 0 to 3 has no priority.
    EXPECT_EQ(PriorityOfSetting(0), tpIdle);
    EXPECT_EQ(PriorityOfSetting(1), tpNormal);
    EXPECT_EQ(PriorityOfSetting(2), tpLower);
    EXPECT_EQ(PriorityOfSetting(3), tpLowest);
    EXPECT_EQ(PriorityOfSetting(7), std::nullopt);
    EXPECT_EQ(PriorityOfSetting(-1), std::nullopt);
}

TEST(BatchRunTest, HookRule) {
    struct TCase {
        int brightness, contrast, saturation, exposure;
        const char* text;
        const char* image;
        bool hook;
    };
    // Each row changes one value from the neutral 255/0/255/0. The last row adds a layer whose
    // text and image are both empty, and it still needs no hook.
    const TCase cases[] = {
        {255, 0, 255, 0, nullptr, nullptr, false},   {256, 0, 255, 0, nullptr, nullptr, true},
        {255, 1, 255, 0, nullptr, nullptr, true},    {255, 0, 0, 0, nullptr, nullptr, true},
        {255, 0, 255, 40, nullptr, nullptr, true},   {255, 0, 255, 0, "Mine", nullptr, true},
        {255, 0, 255, 0, nullptr, "logo.bmp", true}, {255, 0, 255, 0, "", "", false},
    };
    for (const TCase& c : cases) {
        TlvFilesRecord job;
        job.Brightness = c.brightness;
        job.Contrast = c.contrast;
        job.Saturation = c.saturation;
        job.Exposure = c.exposure;
        if (c.text || c.image) {
            TWmRec layer;
            layer.Text = c.text ? c.text : "";
            layer.ImageFile = c.image ? c.image : "";
            job.WaterMarks.push_back(layer);
        }
        // The streamed values only name the failing case.
        EXPECT_EQ(JobNeedsHook(job), c.hook)
            << c.brightness << " " << c.contrast << " " << c.saturation << " " << c.exposure;
    }
}

TEST(BatchRunTest, EachTaskEndShowsInItsRow) {
    TTerminateInfo info;
    info.TaskIndex = 0;
    info.Finished = true;
    // Finished decides the kind before Exception is looked at.
    EXPECT_EQ(TaskEnd(info).Kind, TTaskEnd::teFinished);
    EXPECT_EQ(TaskEnd(info).RowText, "100%");
    info.Finished = false;
    info.Exception = true;
    info.ExceptionMsg = "Could not write header for output file #0";
    const TTaskEnd failed = TaskEnd(info);
    // An exception makes the row fail and carries its message as the reason.
    EXPECT_EQ(failed.Kind, TTaskEnd::teFailed);
    EXPECT_EQ(failed.RowText, "Failed");
    EXPECT_EQ(failed.Reason, info.ExceptionMsg);
    info.Exception = false; // stopped, or ended unrun by a stop
    EXPECT_EQ(TaskEnd(info).Kind, TTaskEnd::teCancelled);
    EXPECT_EQ(TaskEnd(info).RowText, "Cancelled");
}

TEST(BatchRunTest, TheEndOfTheBatch) {
    const TTaskEnd done{TTaskEnd::teFinished, "100%", ""};
    const TTaskEnd failed{TTaskEnd::teFailed, "Failed", "refused"};
    const TTaskEnd missing{TTaskEnd::teFailed, "Cannot open", "Cannot open: gone"};
    const TTaskEnd stopped{TTaskEnd::teCancelled, "Cancelled", ""};
    struct TCase {
        std::vector<std::pair<std::string, TTaskEnd>> rows;
        bool cancelled;
        bool open, off;
        size_t failures;
    };
    const TCase cases[] = {
        // Failed or unopened rows do not keep the folder shut or the power on.
        {{{"a", done}, {"b", failed}, {"c", missing}}, false, true, true, 2},
        {{{"a", failed}, {"b", done}}, false, true, true, 1},
        // Nothing converted: no folder to show, the shutdown still comes.
        {{{"a", failed}}, false, false, true, 1},
        // A cancelled batch does neither.
        {{{"a", done}, {"b", stopped}}, true, false, false, 0},
    };
    for (const TCase& c : cases) {
        // Both boxes are passed as checked, so the expectations show only what BatchEnd withholds
        // by itself.
        const TBatchEnd end = BatchEnd(c.rows, c.cancelled, true, true);
        EXPECT_EQ(end.OpenFolder, c.open);
        EXPECT_EQ(end.PowerOff, c.off);
        EXPECT_EQ(end.Failures.size(), c.failures);
    }
    // Unchecked boxes are kept.
    EXPECT_FALSE(BatchEnd({{"a", done}}, false, false, false).OpenFolder);
    EXPECT_FALSE(BatchEnd({{"a", done}}, false, false, false).PowerOff);
    // Only the power-off box is unchecked here; the failure list is built either way.
    const TBatchEnd listed = BatchEnd({{"a.wmv", failed}, {"b.mp3", missing}}, false, true, false);
    // The message gives the count, then one "name: reason" line per failed row, using the reason
    // rather than the row text.
    EXPECT_EQ(FailuresMessage(listed.Failures),
              "2 files were not converted:\na.wmv: refused\nb.mp3: Cannot open: gone");
}

TEST(BatchRunTest, TheNotificationCountsConvertedFailedAndStoppedRows) {
    const TTaskEnd done{TTaskEnd::teFinished, "100%", ""};
    const TTaskEnd failed{TTaskEnd::teFailed, "Failed", "refused"};
    const TTaskEnd stopped{TTaskEnd::teCancelled, "Cancelled", ""};
    struct TCase {
        std::vector<std::pair<std::string, TTaskEnd>> rows;
        bool cancelled;
        const char* summary;
        const char* body;
    };
    // Stopped rows count as "not converted", apart from failed ones, and the summary follows only
    // the cancelled flag.
    const TCase cases[] = {
        {{{"a", done}, {"b", done}}, false, "Conversion finished", "2 files converted"},
        {{{"a", done}, {"b", failed}}, false, "Conversion finished", "1 file converted, 1 failed"},
        {{{"a", failed}}, false, "Conversion finished", "No file converted, 1 failed"},
        {{{"a", done}, {"b", stopped}, {"c", stopped}},
         true,
         "Conversion stopped",
         "1 file converted, 2 not converted"},
    };
    for (const TCase& c : cases) {
        const TBatchNotice notice = BatchNotice(c.rows, c.cancelled);
        EXPECT_EQ(notice.Summary, c.summary);
        EXPECT_EQ(notice.Body, c.body);
    }
}

// With no record the full duration counts; TrimStart subtracts from it (60 s - 15 s = 45 s), and a
// nonzero TrimLength replaces both (10 s).
TEST(BatchRunTest, ATasksSourceLengthFollowsItsTrim) {
    TJobRow row;
    row.DurationUs = 60'000'000;
    EXPECT_EQ(TaskSourceLength(row), 60'000'000); // no job record yet
    row.Record = std::make_unique<TlvFilesRecord>();
    EXPECT_EQ(TaskSourceLength(row), 60'000'000);
    row.Record->TrimStart = 15'000'000;
    EXPECT_EQ(TaskSourceLength(row), 45'000'000);
    row.Record->TrimLength = 10'000'000;
    EXPECT_EQ(TaskSourceLength(row), 10'000'000);
    row.Record->TrimLength = 0;
    row.DurationUs = 0;
    // With the duration unknown, the 15 s start is not subtracted into a negative length.
    EXPECT_EQ(TaskSourceLength(row), 0); // unknown
}

} // namespace
