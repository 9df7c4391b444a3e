// The job list: adding, skipping, naming, removing and clearing rows.
#include "joblist.h"
#include "testenv.h"

#include <map>

namespace {

// Fixture on TTempHomeTest: each test gets its own list_, plus the output folders, fake message
// box and drive info that AddFiles and UpdateDestinations are given.
class JobListTest : public TTempHomeTest {
protected:
    void SetUp() override {
        TTempHomeTest::SetUp();
        // The output folder must be in the settings before rows are added; destinations are
        // checked against files in Path("out"), as the test writing out/song_(new).mp3 shows.
        ASSERT_TRUE(global_.Settings().WriteString("settings", "OutPutDir", Path("out")));
    }
    // A source file on disk; `seconds` < 0 marks it unreadable for the opener.
    std::string Source(const std::string& name, int seconds) {
        // Each source is a one-byte file; its duration is keyed by the full path, which is what
        // the opener callback in Add looks up.
        const std::string path = Path("src/" + name);
        WriteTextFile(path, "x");
        durations_[path] = seconds;
        return path;
    }
    TJobList::TAddResult Add(const std::vector<std::string>& paths) {
        // Every Add uses format "mp4" and zoom "lbox"; the callback reports durations from
        // durations_ rather than opening any media.
        return list_.AddFiles(paths, "mp4", "lbox", folders_,
                              [this](const std::string& path, int64_t& us) {
                                  const auto it = durations_.find(path);
                                  // A path with no entry, or with negative seconds, makes the open
                                  // fail.
                                  if (it == durations_.end() || it->second < 0)
                                      return false;
                                  // Seconds become microseconds plus 0.4 s: 61 gives 61,400,000
                                  // us, which the first test still expects to show as Length "61",
                                  // so the fraction is not rounded up.
                                  us = static_cast<int64_t>(it->second) * 1000000 + 400000;
                                  return true;
                              });
    }

    std::map<std::string, int> durations_;
    TFakeMessageBox messages_;
    TDriveInfo drives_;
    // Members are built in declaration order, so messages_ and drives_ must stay declared above
    // folders_, which is given them at construction.
    TOutputFolders folders_{global_, messages_, drives_};
    TJobList list_;
};

TEST_F(JobListTest, AddsRowsWithLengthsDestinationsAndNeutralJobs) {
    const auto r = Add({Source("a.avi", 61), Source("b.wmv", 2), Source("c.mpg", 0)});
    EXPECT_EQ(r.Added, 3);
    ASSERT_EQ(list_.Count(), 3);
    EXPECT_TRUE(list_.HasColumns());
    const TJobRow& row = list_.Row(0);
    EXPECT_EQ(row.Caption, Path("src/a.avi"));
    EXPECT_EQ(row.Length, "61");
    EXPECT_EQ(row.TrimmedLength, "61");
    // The destination is the source's stem, "_(new)", and the extension of the format passed to
    // AddFiles.
    EXPECT_EQ(row.Destination, "a_(new).mp4"); // what Start writes
    EXPECT_EQ(row.Progress, "");
    EXPECT_TRUE(row.Checked);
    EXPECT_EQ(list_.Row(1).Destination, "b_(new).mp4");
    EXPECT_EQ(list_.Row(2).Destination, "c_(new).mp4");
    EXPECT_EQ(list_.Selected(), 0);
    const TlvFilesRecord& job = *row.Record;
    EXPECT_EQ(job.SourceFile, row.Caption);
    EXPECT_EQ(job.ZoomMode, "lbox");
    // 255, 255 and 0 are what a new row gets for brightness, saturation and contrast.
    EXPECT_EQ(job.Brightness, 255);
    EXPECT_EQ(job.Saturation, 255);
    EXPECT_EQ(job.Contrast, 0);
    EXPECT_TRUE(job.WaterMarks.empty());
}

TEST_F(JobListTest, SameFileTwiceGivesOneRow) {
    const std::string a = Source("a.avi", 5);
    // A path repeated within one call and one already listed from an earlier call both add
    // nothing; Added counts new rows only.
    EXPECT_EQ(Add({a, a}).Added, 1);
    EXPECT_EQ(Add({a}).Added, 0);
    EXPECT_EQ(list_.Count(), 1);
}

TEST_F(JobListTest, SameNameFromTwoFoldersGetsTwoDestinations) {
    const std::string one = Source("one/clip.avi", 5);
    const std::string two = Source("two/clip.avi", 5);
    Add({one, two});
    ASSERT_EQ(list_.Count(), 2);
    EXPECT_EQ(list_.Row(0).Destination, "clip_(new).mp4");
    // A clash among the batch's destination names is resolved by numbering the later row:
    // _(new_1).
    EXPECT_EQ(list_.Row(1).Destination, "clip_(new_1).mp4");
}

TEST_F(JobListTest, DestinationsFollowTheFormatTheChecksAndTheFolder) {
    Add({Source("one/clip.avi", 5), Source("two/clip.avi", 5), Source("song.wav", 5)});
    // Another format: its extension.
    list_.UpdateDestinations(folders_, "mp3");
    EXPECT_EQ(list_.Row(0).Destination, "clip_(new).mp3");
    EXPECT_EQ(list_.Row(1).Destination, "clip_(new_1).mp3");
    EXPECT_EQ(list_.Row(2).Destination, "song_(new).mp3");
    // An unchecked row takes no name from the checked ones.
    list_.Row(0).Checked = false;
    list_.UpdateDestinations(folders_, "mp3");
    // With row 0 unchecked, checked row 1 now gets the plain name and the unchecked row is
    // numbered after it.
    EXPECT_EQ(list_.Row(1).Destination, "clip_(new).mp3");
    EXPECT_EQ(list_.Row(0).Destination, "clip_(new_1).mp3");
    // A file already in the output folder is never replaced.
    WriteTextFile(Path("out/song_(new).mp3"), "x");
    list_.UpdateDestinations(folders_, "mp3");
    EXPECT_EQ(list_.Row(2).Destination, "song_(new_1).mp3");
    // An unchecked row that was converted names the output it got; checked
    // again, the name the next batch would write.
    list_.Row(0).Done = true;
    list_.Row(0).OutputFile = Path("out/clip_(new).mp3");
    list_.UpdateDestinations(folders_, "mp3");
    EXPECT_EQ(list_.Row(0).Destination, "clip_(new).mp3");
    list_.Row(0).Checked = true;
    list_.UpdateDestinations(folders_, "mp3");
    EXPECT_EQ(list_.Row(0).Destination, "clip_(new).mp3");
    EXPECT_EQ(list_.Row(1).Destination, "clip_(new_1).mp3");
}

// The list and batch commands after each action: (action -> enabled).
TEST_F(JobListTest, CommandsFollowTheListAndTheBatch) {
    using C = TListCommands;
    const C emptyList{true, false, false, false, false};
    const C withRows{true, true, true, true, true};
    // Differs from withRows only in the second and fifth entries, so those two follow the
    // selection.
    const C noneSelected{true, false, true, true, false};
    const C running{};
    EXPECT_EQ(ListCommands(list_, false), emptyList);
    Add({Source("a.avi", 5), Source("b.avi", 5)});
    EXPECT_EQ(ListCommands(list_, false), withRows); // Add selects the first row
    list_.Select(-1);
    EXPECT_EQ(ListCommands(list_, false), noneSelected);
    list_.Select(1);
    // The second argument true means a batch is running: the expected set is the
    // default-constructed one, whatever the list holds.
    EXPECT_EQ(ListCommands(list_, true), running);
    ASSERT_TRUE(list_.Remove());
    // Removing the selected last row moves the selection to the new last row, so the
    // selection-bound commands stay enabled.
    EXPECT_EQ(ListCommands(list_, false), withRows); // the new last row is selected
    ASSERT_TRUE(list_.Remove());
    EXPECT_EQ(ListCommands(list_, false), emptyList);
    Add({Source("c.avi", 5)});
    ASSERT_TRUE(list_.Clear());
    EXPECT_EQ(ListCommands(list_, false), emptyList);
}

TEST_F(JobListTest, UnreadableFilesAndFoldersAreSkipped) {
    const std::string bad = Source("bad.mp4", -1);
    // A directory passed as a path is neither added nor listed in Unreadable.
    std::filesystem::create_directories(Path("src/folder"));
    const auto r = Add({bad, Path("src/folder")});
    EXPECT_EQ(r.Added, 0);
    EXPECT_EQ(r.Unreadable, std::vector<std::string>{bad});
    EXPECT_TRUE(list_.Empty());
    EXPECT_FALSE(list_.HasColumns());
    EXPECT_EQ(list_.Selected(), -1);
}

TEST_F(JobListTest, RemoveSelectsTheRightRow) {
    Add({Source("a.avi", 1), Source("b.avi", 1), Source("c.avi", 1)});
    list_.Select(-1);
    EXPECT_FALSE(list_.Remove()); // nothing selected: nothing happens
    EXPECT_EQ(list_.Count(), 3);
    list_.Select(1);
    ASSERT_TRUE(list_.Remove());
    EXPECT_EQ(list_.Row(list_.Selected()).Caption, Path("src/c.avi")); // same position
    ASSERT_TRUE(list_.Remove());                                       // the last row
    EXPECT_EQ(list_.Selected(), 0);                                    // the new last row
    EXPECT_TRUE(list_.EditItemsEnabled());
    ASSERT_TRUE(list_.Remove());
    EXPECT_TRUE(list_.Empty());
    EXPECT_FALSE(list_.HasColumns());
    EXPECT_FALSE(list_.EditItemsEnabled());
}

TEST_F(JobListTest, ClearEmptiesTheList) {
    EXPECT_FALSE(list_.Clear());
    Add({Source("a.avi", 1), Source("b.avi", 1)});
    EXPECT_TRUE(list_.Clear());
    EXPECT_TRUE(list_.Empty());
    EXPECT_EQ(list_.SelectedJob(), nullptr);
}

} // namespace
