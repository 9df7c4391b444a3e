/*
 * Tests the batch run's pure helpers: shortening a file name for display, the progress texts of a
 * task, mapping a stored priority setting, deciding when a job needs the picture hook, and what
 * follows when a task ends.
 */
#include "batchrun.h"

#include <gtest/gtest.h>

namespace {

TEST(BatchRunTest, FileLabelShortensLongPathsKeepingTheExtension) {
    // Labels longer than 50 characters keep their first 44, then "..", then the extension; a
    // 50-character name stays whole.
    const std::string sixty = "/home/user/Videos/" + std::string(38, 'a') + ".avi"; // 60 characters
    ASSERT_EQ(sixty.size(), 60u);
    EXPECT_EQ(FileLabel(sixty), sixty.substr(0, 44) + "...avi"); // "..", then ".avi"
    const std::string fifty(50, 'b');
    EXPECT_EQ(FileLabel(fifty), fifty);
    // The dot in the folder name is not taken as an extension, so only ".." follows the 44
    // characters.
    const std::string noExtension = "/x.y/" + std::string(60, 'c');
    EXPECT_EQ(FileLabel(noExtension), noExtension.substr(0, 44) + "..");
}

TEST(BatchRunTest, ProgressTexts) {
    TProgressInfo info;
    info.TaskIndex = 1;
    // Durations are in microseconds and show as whole seconds (12.7 s gives 12); 1,234,567 bytes
    // divided by 1000 give 1234 kb.
    info.CurrentDuration = 12'700'000;
    info.TotalDuration = 60'000'000;
    info.CurrentSize = 1'234'567;
    const TProgressTexts t = ProgressTexts(info, 3, "/v/clip.mp4");
    EXPECT_EQ(t.Percent, 21); // 12.7 * 100 div 60
    EXPECT_EQ(t.RowText, "21%");
    EXPECT_EQ(t.Time, "12 Second");
    EXPECT_EQ(t.Length, "60 Second");
    EXPECT_EQ(t.Size, "1234 kb");
    // TaskIndex counts from zero, so task 1 of 3 shows as [2/3].
    EXPECT_EQ(t.Progress, "[2/3]");
    EXPECT_EQ(t.Output, "/v/clip.mp4");

    // Unknown or zero length: no percentage; the row shows the time reached.
    for (int64_t total : {int64_t{-1}, int64_t{0}}) {
        info.TotalDuration = total;
        const TProgressTexts u = ProgressTexts(info, 3, "/v/clip.mp4");
        EXPECT_EQ(u.Percent, -1);
        EXPECT_EQ(u.RowText, "12 s");
        EXPECT_EQ(u.Length, "unknown");
    }
}

TEST(BatchRunTest, PrioritySettings) {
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
    // The first case holds the neutral values (brightness 255, contrast 0, saturation 255,
    // exposure 0, no layer); changing any one, or adding a layer with text or an image, needs the
    // hook, but a layer with both empty does not.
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
        EXPECT_EQ(JobNeedsHook(job), c.hook)
            << c.brightness << " " << c.contrast << " " << c.saturation << " " << c.exposure;
    }
}

TEST(BatchRunTest, TerminateActions) {
    // taskRows gives each task's row: task 1 sits in row 2, and task 2, the third of three, is the
    // last.
    const std::vector<int> taskRows = {0, 2, 4};
    TTerminateInfo info;
    info.TaskIndex = 1;
    info.Finished = true;
    TTerminateActions a = TerminateActions(info, taskRows, 3);
    EXPECT_EQ(a.Row, 2);
    EXPECT_FALSE(a.LastTask);
    info.TaskIndex = 2;
    a = TerminateActions(info, taskRows, 3);
    EXPECT_EQ(a.Row, 4);
    EXPECT_TRUE(a.LastTask);
    // A stopped (or failed) last task: no "100%", no folder, no shutdown.
    info.Finished = false;
    a = TerminateActions(info, taskRows, 3);
    EXPECT_EQ(a.Row, -1);
    EXPECT_FALSE(a.LastTask);
    // An index of -1 marks the end of the whole batch.
    info.TaskIndex = -1;
    EXPECT_TRUE(TerminateActions(info, taskRows, 3).EndOfBatch);
}

} // namespace
