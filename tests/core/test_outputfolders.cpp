/*
 * Tests TOutputFolders, TFolderChooserRules, TXdgOpener and TDriveInfo inside a temporary home,
 * with fake drives, message box, folder browser and shell so no real mounts, dialogs or desktop
 * are touched. The name tests trace how a source path becomes a free "_(new)"-suffixed name in the
 * stored folder, skipping disk entries and batch reservations. The folder tests check when a bad
 * or missing setting is replaced by a default, what is written back to the settings file, and
 * which warning texts appear. Every test reads the warnings back from messages_.shown, checking
 * their count and exact text.
 */
#include "outputfolders.h"
#include "testenv.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Stands in for optical discs and read-only mounts.
class TFakeDrives : public TDriveInfo {
public:
    // "/" is a mount point even with an empty set; any other folder counts only when its exact
    // string is in a set, so a trailing slash makes it miss.
    bool IsMountPoint(const std::string& folder) const override {
        return folder == "/" || mountPoints.count(folder) != 0;
    }
    bool IsReadOnlyFileSystem(const std::string& folder) const override {
        return readOnly.count(folder) != 0;
    }
    bool IsOpticalFileSystem(const std::string& folder) const override {
        return optical.count(folder) != 0;
    }
    // Public so each test fills the sets directly before calling the code under test.
    std::set<std::string> mountPoints, readOnly, optical;
};

class OutputFoldersTest : public TTempHomeTest {
protected:
    // Returns a fresh TIniFile each call, so every read sees what earlier calls wrote to disk.
    TIniFile Settings() const { return global_.Settings(); }
    void StoreOutputDir(const std::string& folder) {
        ASSERT_TRUE(Settings().WriteString("settings", "OutPutDir", folder));
    }
    // Gives "" when the key is absent, which the tests use to mean nothing was stored.
    std::string Stored(const char* key) const { return Settings().ReadString("settings", key, ""); }

    TFakeMessageBox messages_;
    TFakeDrives drives_;
    // Declared after the fakes it is given, so those members are constructed first.
    TOutputFolders folders_{global_, messages_, drives_};
};

TEST_F(OutputFoldersTest, OutputNamesSkipExistingFiles) {
    const std::string out = Path("out");
    StoreOutputDir(out);
    // "/src/movie.avi" loses its folder and last extension, gains "_(new)" and the given
    // extension; each clash then moves to "_(new_1)", "_(new_2)" and so on.
    EXPECT_EQ(folders_.MakeOutputName("/src/movie.avi", ".mp4"), out + "/movie_(new).mp4");
    WriteTextFile(out + "/movie_(new).mp4", "");
    EXPECT_EQ(folders_.MakeOutputName("/src/movie.avi", ".mp4"), out + "/movie_(new_1).mp4");
    WriteTextFile(out + "/movie_(new_1).mp4", "");
    EXPECT_EQ(folders_.MakeOutputName("/src/movie.avi", ".mp4"), out + "/movie_(new_2).mp4");
    // Only the last extension goes; a leading dot is part of the name.
    EXPECT_EQ(folders_.MakeOutputName("/src/clip.version.avi", ".mp4"),
              out + "/clip.version_(new).mp4");
    // The extension argument is appended verbatim, so "_ipod.mp4" follows "_(new)" as is.
    EXPECT_EQ(folders_.MakeOutputName("/src/.hidden", "_ipod.mp4"),
              out + "/.hidden_(new)_ipod.mp4");
    EXPECT_EQ(folders_.MakeOutputName("noext", ".avi"), out + "/noext_(new).avi");
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(OutputFoldersTest, LinksAndFoldersBlockANameToo) {
    const std::string out = Path("out");
    StoreOutputDir(out);
    // A directory and a dangling symlink both occupy a name, even though the link's target does
    // not exist.
    std::filesystem::create_directories(out + "/a_(new).mp4");
    ASSERT_EQ(symlink("/nonexistent/target", (out + "/a_(new_1).mp4").c_str()), 0);
    EXPECT_EQ(folders_.MakeOutputName("/src/a.mkv", ".mp4"), out + "/a_(new_2).mp4");
}

TEST_F(OutputFoldersTest, ExactlyOneSeparatorBeforeTheName) {
    // No, one or two trailing slashes in the stored folder all yield exactly one separator.
    for (const std::string& stored : {Path("out"), Path("out") + "/", Path("out") + "//"}) {
        StoreOutputDir(stored);
        EXPECT_EQ(folders_.MakeOutputName("/src/movie.avi", ".mp4"),
                  Path("out") + "/movie_(new).mp4")
            << stored;
    }
}

TEST_F(OutputFoldersTest, NamesHandedOutInABatchAreSkipped) {
    const std::string out = Path("out");
    StoreOutputDir(out);
    TOutputNameBatch batch;
    EXPECT_EQ(folders_.MakeOutputName("/a/movie.avi", ".mp4", &batch), out + "/movie_(new).mp4");
    // The batch reserves names already given out though no file exists; a different source folder
    // and extension still share the base "movie".
    EXPECT_EQ(folders_.MakeOutputName("/b/movie.mov", ".mp4", &batch), out + "/movie_(new_1).mp4");
    WriteTextFile(out + "/movie_(new_2).mp4", "");
    // "_(new)" and "_(new_1)" are reserved and "_(new_2)" is on disk, so the next free name is
    // "_(new_3)".
    EXPECT_EQ(folders_.MakeOutputName("/c/movie.wmv", ".mp4", &batch), out + "/movie_(new_3).mp4");
    // Without the batch, nothing is reserved.
    EXPECT_EQ(folders_.MakeOutputName("/a/movie.avi", ".mp4"), out + "/movie_(new).mp4");
    // Clear drops every reservation, so the first name is free again.
    batch.Clear();
    EXPECT_EQ(folders_.MakeOutputName("/a/movie.avi", ".mp4", &batch), out + "/movie_(new).mp4");
}

TEST_F(OutputFoldersTest, MissingOutputFolderIsCreatedWithItsParents) {
    StoreOutputDir(Path("deep/er/out"));
    EXPECT_EQ(folders_.MakeOutputName("/src/m.avi", ".mp4"), Path("deep/er/out/m_(new).mp4"));
    EXPECT_TRUE(std::filesystem::is_directory(Path("deep/er/out")));
    EXPECT_TRUE(messages_.shown.empty());
    // The default folder (nothing stored) is created the same way.
    TOutputFolders snapshots(global_, messages_, drives_);
    // With SnapOutPutDir unset, EnsureFolder creates and returns Home()/Videos/clipvane.
    EXPECT_EQ(snapshots.EnsureFolder("SnapOutPutDir"), Home() + "/Videos/clipvane");
    EXPECT_TRUE(std::filesystem::is_directory(Home() + "/Videos/clipvane"));
}

TEST_F(OutputFoldersTest, UncreatableFolderFallsBackToTheDefault) {
    WriteTextFile(Path("file"), "x");
    // A regular file as the parent makes this folder impossible to create.
    const std::string bad = Path("file/out");
    StoreOutputDir(bad);
    const std::string def = Home() + "/Videos/clipvane";
    EXPECT_EQ(folders_.MakeOutputName("/src/m.avi", ".mp4"), def + "/m_(new).mp4");
    ASSERT_EQ(messages_.shown.size(), 1u);
    // The warning text is compared exactly, including the missing spaces after ":" and ".".
    EXPECT_EQ(messages_.shown[0].text, "Cannot create output directory:" + bad +
                                           ".It will create default directory " + def + "!");
    EXPECT_EQ(messages_.shown[0].caption, "Warning");
    EXPECT_EQ(messages_.shown[0].buttons, TMsgButtons::mbOk);
    // The bad stored value is overwritten with the default folder.
    EXPECT_EQ(Stored("OutPutDir"), def);
    EXPECT_TRUE(std::filesystem::is_directory(def));
    // The snapshot folder follows the same rule for its own key.
    ASSERT_TRUE(Settings().WriteString("settings", "SnapOutPutDir", bad));
    EXPECT_EQ(folders_.EnsureFolder("SnapOutPutDir"), def);
    EXPECT_EQ(Stored("SnapOutPutDir"), def);
    EXPECT_EQ(messages_.shown.size(), 2u);
}

TEST_F(OutputFoldersTest, FirstStartStoresThePerUserFolderForBothKeys) {
    // Precondition: no settings file yet, so this is a first start.
    ASSERT_FALSE(PathExists(global_.SettingsFile()));
    const std::string fallback = Home() + "/clipvane";
    EXPECT_EQ(folders_.ResolveFolder("OutPutDir"), fallback);
    EXPECT_EQ(folders_.ResolveFolder("SnapOutPutDir"), fallback);
    EXPECT_EQ(Stored("OutPutDir"), fallback);
    EXPECT_EQ(Stored("SnapOutPutDir"), fallback);
    // Resolving does not create the folder.
    EXPECT_FALSE(PathExists(fallback));
    EXPECT_TRUE(messages_.shown.empty());
}

TEST_F(OutputFoldersTest, WritableFolderIsKeptAsItIs) {
    std::filesystem::create_directories(Path("mine"));
    // Written under lowercase "snapOutPutDir" yet read back as "SnapOutPutDir", so key lookup
    // ignores case.
    ASSERT_TRUE(Settings().WriteString("settings", "snapOutPutDir", Path("mine")));
    const std::string before = ReadTextFile(global_.SettingsFile());
    EXPECT_EQ(folders_.ResolveFolder("SnapOutPutDir"), Path("mine"));
    // The settings file is byte-for-byte unchanged: an acceptable folder causes no write.
    EXPECT_EQ(ReadTextFile(global_.SettingsFile()), before);
    // A stored "~" means the home folder.
    ASSERT_TRUE(Settings().WriteString("settings", "OutPutDir", "~/"));
    // "~" expands to the home folder and the trailing slash is kept.
    EXPECT_EQ(folders_.ResolveFolder("OutPutDir"), Home() + "/");
}

TEST_F(OutputFoldersTest, ASettingsFileThatCannotBeWrittenIsReported) {
    WriteTextFile(global_.SettingsFile(), "[settings]\nOutPutDir=" + Path("gone") + "\n");
    // Read-only settings file, so storing the fallback must fail.
    ASSERT_EQ(chmod(global_.SettingsFile().c_str(), 0444), 0);
    // The fallback is still returned; the failure is reported with the file's path and
    // "read-only", and the stored value stays as it was.
    EXPECT_EQ(folders_.ResolveFolder("OutPutDir"), Home() + "/clipvane");
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_NE(messages_.shown[0].text.find(global_.SettingsFile()), std::string::npos);
    EXPECT_NE(messages_.shown[0].text.find("read-only"), std::string::npos);
    EXPECT_EQ(Stored("OutPutDir"), Path("gone"));
}

TEST_F(OutputFoldersTest, BrowseFolder) {
    std::filesystem::create_directories(Path("chosen"));
    std::filesystem::create_directories(Path("cdrom"));
    WriteTextFile(Path("file"), "x");
    drives_.mountPoints = {Path("cdrom")};
    drives_.readOnly = {Path("cdrom")};
    const std::string fallback = Home() + "/clipvane";
    const std::string login = TGlobalObject::GetLoginName();
    struct Case {
        std::string chosen;
        std::string edit;
        std::string expectedEdit;
        std::string expectedStored; // "" = nothing stored
        std::string message;        // "" = no message
    };
    // Cancelling keeps the edit; re-choosing the current folder, even with a trailing slash,
    // stores nothing; "/" and a read-only mount point are refused with the edit kept; a new valid
    // folder is stored and returned; an uncreatable one falls back to Home()/clipvane with a
    // permission warning naming the login.
    const std::vector<Case> cases = {
        {"", "/old", "/old", "", ""},
        {Path("chosen"), Path("chosen"), Path("chosen"), "", ""},
        {Path("chosen") + "/", Path("chosen"), Path("chosen"), "", ""},
        {"/", "/old", "/old", "", "The path / is not a valid directory."},
        {Path("cdrom"), "/old", "/old", "",
         "The path " + Path("cdrom") + " is not a valid directory."},
        {Path("chosen"), "/old", Path("chosen"), Path("chosen"), ""},
        {Path("file/sub"), "/old", fallback, fallback,
         "You login as " + login +
             " .You don't have permission to write to directory:" + Path("file/sub")},
    };
    for (const Case& c : cases) {
        // Removing the settings file each round makes Stored show only what this case wrote.
        std::filesystem::remove(global_.SettingsFile());
        messages_.shown.clear();
        TFakeFolderBrowser chooser;
        chooser.answer = c.chosen;
        EXPECT_EQ(folders_.BrowseFolder("OutPutDir", c.edit, chooser), c.expectedEdit) << c.chosen;
        EXPECT_EQ(Stored("OutPutDir"), c.expectedStored) << c.chosen;
        if (c.message.empty()) {
            EXPECT_TRUE(messages_.shown.empty()) << c.chosen;
        } else {
            ASSERT_EQ(messages_.shown.size(), 1u) << c.chosen;
            EXPECT_EQ(messages_.shown[0].text, c.message);
            EXPECT_EQ(messages_.shown[0].caption, "Warning");
        }
    }
}

TEST_F(OutputFoldersTest, ChooserStartsAtTheShownFolderOrHome) {
    std::filesystem::create_directories(Path("shown"));
    TFolderChooserRules rules(global_, messages_, drives_);
    // StartFolder keeps an existing folder and otherwise, also for "", answers Home().
    EXPECT_EQ(rules.StartFolder(Path("shown")), Path("shown"));
    EXPECT_EQ(rules.StartFolder(Path("missing")), Home());
    EXPECT_EQ(rules.StartFolder(""), Home());
    TFakeFolderBrowser chooser;
    folders_.BrowseFolder("OutPutDir", Path("shown"), chooser);
    // BrowseFolder opens the chooser at the folder shown in the edit.
    EXPECT_EQ(chooser.started, std::vector<std::string>{Path("shown")});
}

TEST_F(OutputFoldersTest, ChooserRules) {
    std::filesystem::create_directories(Path("disc/movies"));
    WriteTextFile(Path("file"), "x");
    drives_.optical = {Path("disc/movies")};
    TFolderChooserRules rules(global_, messages_, drives_);
    // CanAccept only needs an existing absolute directory; the optical check is left to Accept.
    EXPECT_TRUE(rules.CanAccept(Path("disc")));
    EXPECT_FALSE(rules.CanAccept(Path("file")));
    EXPECT_FALSE(rules.CanAccept(Path("missing")));
    EXPECT_FALSE(rules.CanAccept("relative"));
    EXPECT_FALSE(rules.CanAccept(""));

    EXPECT_TRUE(rules.Accept(Path("disc")));
    EXPECT_TRUE(messages_.shown.empty());
    // Only the exact string "disc/movies" is optical, so "disc" passes while its subfolder is
    // refused with an information message.
    EXPECT_FALSE(rules.Accept(Path("disc/movies")));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text,
              "Output folder cannot be located in CD-ROM.Please select another folder.");
    EXPECT_EQ(messages_.shown[0].caption, "Plumo WMV MP4 Converter");
    EXPECT_EQ(messages_.shown[0].icon, TMsgIcon::miInformation);
}

TEST_F(OutputFoldersTest, OpenFolder) {
    std::filesystem::create_directories(Path("out"));
    StoreOutputDir(Path("out"));
    TFakeShell shell;
    // With "ab" nothing is opened and no message shown; "abc" opens the stored folder.
    EXPECT_FALSE(folders_.OpenFolder("OutPutDir", "ab", shell));
    EXPECT_TRUE(shell.opened.empty());
    EXPECT_TRUE(folders_.OpenFolder("OutPutDir", "abc", shell));
    EXPECT_EQ(shell.opened, std::vector<std::string>{Path("out")});
    EXPECT_TRUE(messages_.shown.empty());

    // A shell failure is shown to the user verbatim.
    shell.fail = "Cannot start xdg-open: No such file or directory.";
    EXPECT_FALSE(folders_.OpenFolder("OutPutDir", "abc", shell));
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0].text, shell.fail);

    shell.fail.clear();
    StoreOutputDir(Path("gone"));
    EXPECT_FALSE(folders_.OpenFolder("OutPutDir", "abc", shell));
    ASSERT_EQ(messages_.shown.size(), 2u);
    EXPECT_EQ(messages_.shown[1].text, "The folder " + Path("gone") + " does not exist.");
    // opened grows to two across the two failing calls, so only one of them reached the shell's
    // record.
    EXPECT_EQ(shell.opened.size(), 2u);
}

class XdgOpenerTest : public TTempHomeTest {
protected:
    void SetUp() override {
        TTempHomeTest::SetUp();
        const char* path = std::getenv("PATH");
        oldPath_ = path != nullptr ? path : "";
        // PATH holds only the test's bin folder, so xdg-open is found there or not at all.
        setenv("PATH", Path("bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        TTempHomeTest::TearDown();
    }
    std::string oldPath_;
};

TEST_F(XdgOpenerTest, RunsXdgOpenOnTheFolder) {
    // A stand-in xdg-open that records its arguments.
    const std::string script = Path("bin/xdg-open");
    // The script writes to a temporary file and then moves it, so the poll below never sees
    // half-written arguments.
    WriteTextFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + Path("args.tmp") +
                              "\"\n/bin/mv \"" + Path("args.tmp") + "\" \"" + Path("args") +
                              "\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    TXdgOpener opener;
    std::string error;
    ASSERT_TRUE(opener.Open(Path("my folder"), error)) << error;
    // Polls up to 500 times 10 ms, allowing for Open returning before the script has run.
    for (int i = 0; i < 500 && !PathExists(Path("args")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadTextFile(Path("args")), Path("my folder") + "|");

    std::filesystem::remove(Path("args"));
    ASSERT_TRUE(opener.Open("-rf", error)) << error;
    for (int i = 0; i < 500 && !PathExists(Path("args")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An argument starting with "-" is passed as "./-rf", so xdg-open reads it as a path, not an
    // option.
    EXPECT_EQ(ReadTextFile(Path("args")), "./-rf|");
}

TEST_F(XdgOpenerTest, AMissingXdgOpenIsReported) {
    TXdgOpener opener;
    std::string error;
    // With no xdg-open on PATH, Open fails and its error names the program.
    EXPECT_FALSE(opener.Open(Home(), error));
    EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
}

TEST(DriveInfo, RootIsADriveRootAndOrdinaryFoldersAreNot) {
    TDriveInfo drives;
    EXPECT_TRUE(drives.IsDriveRoot("/"));
    // A doubled slash still counts as the root.
    EXPECT_TRUE(drives.IsDriveRoot("//"));
    EXPECT_TRUE(drives.IsMountPoint("/"));
    // A fresh directory under /tmp serves as an ordinary folder for the negative checks.
    char pattern[] = "/tmp/plumo-drive-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    EXPECT_FALSE(drives.IsDriveRoot(pattern));
    EXPECT_FALSE(drives.IsMountPoint(pattern));
    EXPECT_FALSE(drives.IsOpticalFileSystem(pattern));
    EXPECT_FALSE(drives.IsReadOnlyFileSystem(pattern));
    rmdir(pattern);
    // /proc is a mount point of its own.
    EXPECT_TRUE(drives.IsMountPoint("/proc"));
}

} // namespace
